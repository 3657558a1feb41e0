#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

struct sf_private_tag;

namespace quenvar::render
{
// libsndfile's virtual I/O over a JUCE stream (SndfileFormat.cpp).
struct SndfileStreamCallbacks;

// The containers that libsndfile writes for the render tool; JUCE's own writers keep WAV, AIFF,
// FLAC and Ogg Vorbis.
enum class SndfileContainer
{
    mp3,  // MPEG-1/2 Layer III through LAME
    opus, // Ogg Opus through libopus
    w64,  // Sony Wave64
    rf64, // EBU RF64
    // Only on standard output, where libsndfile knows how to finish them without seeking back:
    flac,
    vorbis
};

// The tag keys that the libsndfile writer takes from a writer's metadata: ID3v2 in an MP3, Vorbis
// comments in Opus, INFO in W64/RF64.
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

struct SndfileWriteSettings
{
    int bitrateKbps = 0;   // MP3 and Opus only; 0 takes the container's default
    int bitsPerSample = 0; // W64 and RF64 only: 16, 24 or 32 (float when floatSamples); 0 is 24
    bool floatSamples = false;
    juce::StringPairArray tags; // sndfileTagKeys; others are ignored
};

// What a container allows, for the command line's checks and the README.
int defaultBitrateKbps (SndfileContainer container); // 0 for a container without --bitrate
bool isLossy (SndfileContainer container);

// An empty string when the container can be written at this rate, channel count and bitrate,
// or else the reason, as one line that names what would work.
juce::String checkSndfileWritable (SndfileContainer container,
                                   double sampleRate,
                                   int numChannels,
                                   const SndfileWriteSettings& settings);

// Writes its own container through libsndfile; it reads nothing (createReaderFor gives none).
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

    // Default bitrate; tags from metadataValues (sndfileTagKeys).
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    // Takes ownership of the stream only when it returns a writer; else error says why.
    std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* streamToWriteTo,
                                                           double sampleRate,
                                                           int numChannels,
                                                           const SndfileWriteSettings& settings,
                                                           juce::String& error);

    // A writer to a descriptor that may not seek (standard output, a pipe, a device), left open.
    // nullptr and the reason in error when the container cannot be written there or with these
    // settings.
    std::unique_ptr<juce::AudioFormatWriter> createStreamWriter (int descriptor,
                                                                 double sampleRate,
                                                                 int numChannels,
                                                                 const SndfileWriteSettings& settings,
                                                                 juce::String& error);

    SndfileContainer getContainer() const
    {
        return container;
    }

private:
    std::unique_ptr<juce::AudioFormatWriter> finishOpeningWriter (sf_private_tag* file,
                                                                  std::unique_ptr<SndfileStreamCallbacks> callbacks,
                                                                  juce::OutputStream* stream,
                                                                  double sampleRate,
                                                                  int numChannels,
                                                                  const SndfileWriteSettings& settings,
                                                                  juce::String& error);

    SndfileContainer container;
};

} // namespace quenvar::render
