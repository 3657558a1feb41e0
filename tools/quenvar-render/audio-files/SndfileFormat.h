#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

struct sf_private_tag;

namespace quenvar::render
{
// libsndfile's virtual I/O over a JUCE stream (SndfileFormat.cpp).
struct SndfileStreamCallbacks;

// The containers that libsndfile reads for the render tool; JUCE's own readers keep WAV, AIFF,
// FLAC and Ogg Vorbis.
enum class SndfileContainer
{
    mp3,  // MPEG-1/2 Layer III (named only: FFmpeg's libraries read and write it)
    opus, // Ogg Opus through libopus
    w64,  // Sony Wave64
    rf64  // EBU RF64
};

// The tag keys that the reader puts into AudioFormatReader::metadataValues: Vorbis comments in
// Opus, INFO in W64/RF64.
namespace sndfileTagKeys
{
    inline constexpr const char* title = "title";
    inline constexpr const char* artist = "artist";
    inline constexpr const char* album = "album";
    inline constexpr const char* comment = "comment";
    inline constexpr const char* date = "date";
    inline constexpr const char* genre = "genre";
    inline constexpr const char* trackNumber = "tracknumber";
    inline constexpr const char* copyright = "copyright";
    inline constexpr const char* software = "software";
} // namespace sndfileTagKeys

// Whether the container's coding loses what it was given.
bool isLossy (SndfileContainer container);

// Whether a file starting with these bytes (the first sndfileHeaderBytesToCheck of them) is one
// that libsndfile reads here: RIFF/RF64/BW64 WAV, W64, Ogg, AIFF or FLAC. Anything else is kept
// from libsndfile, whose last guess is MPEG, decoded with mpg123's warnings on standard error;
// and so is a float W64 with an extensible header, whose samples libsndfile 1.2.0 misreads.
inline constexpr size_t sndfileHeaderBytesToCheck = 120;
bool startsLikeSndfileInput (const void* bytes, size_t numBytes);

// Reads any file that libsndfile recognises by its content (the extension is only what the
// format claims for AudioFormatManager).
class SndfileAudioFormat : public juce::AudioFormat
{
public:
    explicit SndfileAudioFormat (SndfileContainer container);

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    // None: the tool writes through FFmpeg's libraries.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    SndfileContainer getContainer() const
    {
        return container;
    }

private:
    SndfileContainer container;
};

// A reader that can also go straight through to an end it may not know in advance, as on a pipe.
// Its samples are floats.
class SequentialReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;

    // False on a pipe: lengthInSamples is then the largest possible count, and readNext() says
    // where the audio ended.
    bool isLengthKnown() const
    {
        return lengthKnown;
    }

    // Reads the next numSamples frames into the start of the buffer (resized to hold them). Returns
    // the count read, less only at the end of the audio, or -1 when the data cannot be decoded.
    int readNext (juce::AudioBuffer<float>& buffer, int numSamples);

    // A buffering view of a stream, from its current position (which it calls 0), that does not
    // own it. A reader made on one takes it as its input and the stream itself with keepSource().
    static std::unique_ptr<juce::BufferedInputStream> bufferedForReading (juce::InputStream& source);
    void keepSource (juce::InputStream* source);

protected:
    // Decodes the next frames, interleaved, into the reader's buffer; returns the count, 0 at
    // the end, -1 on an error.
    virtual int decodeInterleaved (int numSamples) = 0;
    // Moves to a frame for readSamples; false when the source cannot seek there.
    virtual bool seekTo (juce::int64 frame) = 0;

    // Where decodeInterleaved puts its frames; sized by it with prepareInterleaved().
    float* prepareInterleaved (int numSamples);

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override;

    bool lengthKnown = true;
    juce::int64 position = 0; // the next frame decodeInterleaved returns

private:
    // Declared last of the members, so destroyed first; the buffering input the base class
    // deletes after it does not touch it.
    juce::HeapBlock<float> interleaved;
    int interleavedCapacity = 0;
    std::unique_ptr<juce::InputStream> ownedSource;
};

// libsndfile's reader. Over standard input it takes any format that libsndfile reads without
// seeking (WAV, W64, RF64, Ogg Opus).
class SndfileReader : public SequentialReader
{
public:
    ~SndfileReader() override;

    // Standard input's audio from the descriptor (standard input itself, or a pipe of it that
    // guardedStandardInput made, which the reader closes). nullptr and the library's reason when it
    // holds no audio that can be read.
    static std::unique_ptr<SndfileReader> openStandardInput (int descriptor, juce::String& error);

private:
    friend class SndfileAudioFormat;

    SndfileReader (juce::InputStream* stream,
                   std::unique_ptr<SndfileStreamCallbacks> virtualStream,
                   sf_private_tag* file,
                   const juce::String& formatName,
                   bool lengthKnown);

    int decodeInterleaved (int numSamples) override;
    bool seekTo (juce::int64 frame) override;

    std::unique_ptr<SndfileStreamCallbacks> virtualStream;
    sf_private_tag* file;
    int ownedDescriptor = -1; // closed after the file
    bool flac = false;
    bool endedAtDamage = false; // the frames before a FLAC file's damage were the last ones
};

} // namespace quenvar::render
