/*
 * Decodes MP3 with libmpg123 behind JUCE's audio format interface, either from a seekable JUCE
 * stream or straight from standard input. Both ways in configure a handle for float output, open
 * it on their source and pass it to one factory, which fixes the output format, reads the tags
 * and, for a stream, measures the length. The factory takes the handle over even when it fails, so
 * its callers delete a handle only when opening it failed. After that the reader pulls interleaved
 * blocks and seeks through the handle until its destructor closes it.
 */
#include "audio-files/Mpg123Format.h"

#include <mpg123.h>

#include <unistd.h>

#include <cstring>
#include <limits>
#include <mutex>

namespace quenvar::render
{
namespace
{
    void initialiseMpg123Once()
    {
        // Readers may be opened on several threads: one runs mpg123_init and the others wait here
        // until it has finished.
        static std::once_flag once;
        std::call_once (once, [] { mpg123_init(); });
    }

    // mpg123 reads a JUCE stream through these.
    ssize_t readStream (void* stream, void* destination, size_t numBytes)
    {
        // JUCE counts bytes in an int, so a larger request is cut to the largest int and answered
        // with a short read rather than a negative size.
        const auto wanted = static_cast<int> (std::min<size_t> (numBytes, std::numeric_limits<int>::max()));
        return static_cast<juce::InputStream*> (stream)->read (destination, wanted);
    }

    // Follows lseek: returns the new absolute position, or -1 on failure. Any whence other than
    // SEEK_SET and SEEK_CUR counts from the end, so offset -128 in a stream of 1000 bytes gives
    // 872, where an ID3v1 tag would start.
    off_t seekStream (void* handle, off_t offset, int whence)
    {
        auto* stream = static_cast<juce::InputStream*> (handle);
        const auto target = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? stream->getPosition() + offset
                                                 : stream->getTotalLength() + offset;

        if (target < 0 || ! stream->setPosition (target))
            return -1;

        return static_cast<off_t> (target);
    }

    class Mpg123Reader : public SequentialReader
    {
    public:
        // The handle is open on its source and owned from here on; nullptr and the reason when it
        // holds no MP3 that can be decoded.
        static std::unique_ptr<Mpg123Reader>
        create (juce::InputStream* stream, mpg123_handle* handle, bool lengthKnownUpFront, juce::String& error)
        {
            long rate = 0;
            int channels = 0, encoding = 0;

            // Asking for the format makes mpg123 read up to the first frame. The list of accepted
            // formats is then emptied and given just this rate and channel count in 32-bit float,
            // so the decoder cannot switch to another format in mid-stream without
            // decodeInterleaved seeing an error.
            if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 ||
                mpg123_format_none (handle) != MPG123_OK ||
                mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
            {
                // The message is looked up through the handle, so it has to be fetched before the
                // handle is deleted.
                error = mpg123_strerror (handle);
                mpg123_close (handle);
                mpg123_delete (handle);
                return {};
            }

            // Read before the scan below, which leaves them behind.
            const auto tags = readTags (handle);

            // The exact length, without the encoder's delay and padding: from LAME's header, or by
            // reading the frame headers through.
            auto length = static_cast<juce::int64> (std::numeric_limits<juce::int64>::max());

            // Standard input may be a pipe, which cannot be scanned and rewound, so there the
            // length stays at the largest 64-bit value and lengthKnown is false.
            if (lengthKnownUpFront)
            {
                mpg123_scan (handle);
                const auto scanned = mpg123_length (handle);

                if (scanned < 0)
                {
                    error = "its length cannot be found";
                    mpg123_close (handle);
                    mpg123_delete (handle);
                    return {};
                }

                length = scanned;
            }

            // The constructor is private, which std::make_unique could not reach.
            return std::unique_ptr<Mpg123Reader> (new Mpg123Reader (stream,
                                                                    handle,
                                                                    static_cast<double> (rate),
                                                                    channels,
                                                                    length,
                                                                    lengthKnownUpFront,
                                                                    tags));
        }

        ~Mpg123Reader() override
        {
            // This runs before the base class is destroyed, so a stream held there still exists
            // while mpg123 closes.
            mpg123_close (handle);
            mpg123_delete (handle);
        }

    private:
        Mpg123Reader (juce::InputStream* stream,
                      mpg123_handle* openedHandle,
                      double rate,
                      int channels,
                      juce::int64 length,
                      bool lengthKnownUpFront,
                      const juce::StringPairArray& tags)
            : SequentialReader (stream, "MP3 file"), handle (openedHandle)
        {
            // These are the fields JUCE's callers read. The float flag and the 32 bits must match
            // the encoding that create asked mpg123 for.
            lengthKnown = lengthKnownUpFront;
            sampleRate = rate;
            numChannels = static_cast<unsigned int> (channels);
            lengthInSamples = length;
            usesFloatingPointData = true;
            bitsPerSample = 32;
            metadataValues = tags;
        }

        // The ID3 tag's texts under sndfileTagKeys, as libsndfile's readers give them: ID3v2 where
        // there is one, else ID3v1 (what LAME writes through libsndfile, at the end of the file).
        static juce::StringPairArray readTags (mpg123_handle* handle)
        {
            juce::StringPairArray tags;
            mpg123_id3v1* v1 = nullptr;
            mpg123_id3v2* v2 = nullptr;

            // The tag structures belong to the handle and must not be freed here; the texts are
            // copied into JUCE strings.
            if ((mpg123_meta_check (handle) & MPG123_ID3) == 0 || mpg123_id3 (handle, &v1, &v2) != MPG123_OK)
                return tags;

            if (v2 != nullptr)
            {
                const std::pair<const char*, mpg123_string*> fields[] = {
                    { sndfileTagKeys::title, v2->title }, { sndfileTagKeys::artist, v2->artist },
                    { sndfileTagKeys::album, v2->album }, { sndfileTagKeys::date, v2->year },
                    { sndfileTagKeys::genre, v2->genre }, { sndfileTagKeys::comment, v2->comment },
                };

                // The fill count includes the closing NUL: "Rock" has a fill of 5 and gives 4
                // bytes, while a fill of 1 is an empty text and is left out.
                for (const auto& [key, text] : fields)
                    if (text != nullptr && text->fill > 1)
                        tags.set (key, juce::String::fromUTF8 (text->p, static_cast<int> (text->fill - 1)));
            }

            if (v1 != nullptr)
            {
                // Fixed-size fields, padded with zeros or spaces.
                auto field = [] (const char* text, int size) {
                    // A text that uses its whole field has no closing NUL, so the search for one
                    // must stop at the field's size.
                    return juce::String::fromUTF8 (text, static_cast<int> (strnlen (text, static_cast<size_t> (size))))
                        .trimEnd();
                };

                // ID3v1.1 uses the last two of the comment's 30 bytes for a zero and the track
                // number, hence 28. The genre is a number there, not a text, and is not taken.
                const std::pair<const char*, juce::String> fields[] = {
                    { sndfileTagKeys::title, field (v1->title, 30) },
                    { sndfileTagKeys::artist, field (v1->artist, 30) },
                    { sndfileTagKeys::album, field (v1->album, 30) },
                    { sndfileTagKeys::date, field (v1->year, 4) },
                    { sndfileTagKeys::comment, field (v1->comment, 28) },
                };

                // The choice is made per field: an ID3v2 tag with a title but no album keeps its
                // title and gets the album from ID3v1.
                for (const auto& [key, text] : fields)
                    if (text.isNotEmpty() && ! tags.containsKey (key))
                        tags.set (key, text);
            }

            return tags;
        }

        // Returns the number of whole frames decoded, fewer than asked for at the end of the
        // stream, or -1 on an error. In stereo a frame is 8 bytes, so 512 frames want 4096 bytes;
        // if the stream ends after 1000 of them, the result is 125.
        int decodeInterleaved (int numSamples) override
        {
            auto* destination = prepareInterleaved (numSamples);
            const auto frameBytes = sizeof (float) * numChannels;
            size_t total = 0;
            const auto wanted = frameBytes * static_cast<size_t> (numSamples);

            while (total < wanted)
            {
                size_t done = 0;
                const auto result =
                    mpg123_read (handle, reinterpret_cast<unsigned char*> (destination) + total, wanted - total, &done);
                // Counted before the result is looked at, as the call that reports the end can
                // still deliver samples.
                total += done;

                if (result == MPG123_DONE)
                    break;

                // A damaged frame is skipped by the decoder (it resyncs); only a hard error, or a
                // stream that changes its rate or channels on the way, stops the reading.
                if (result != MPG123_OK)
                    return -1;

                // Success without any bytes would otherwise keep this loop running for ever.
                if (done == 0)
                    break;
            }

            return static_cast<int> (total / frameBytes);
        }

        bool seekTo (juce::int64 frame) override
        {
            // mpg123 counts in samples per channel, as JUCE does, and returns the position it
            // reached or a negative error; landing anywhere but on the requested frame counts as
            // failure.
            return mpg123_seek (handle, static_cast<off_t> (frame), SEEK_SET) == frame;
        }

        mpg123_handle* handle;
    };

    // Returns nullptr when mpg123 cannot make a handle, which both callers check. Gapless decoding
    // drops the encoder's delay and padding, and without automatic resampling the samples keep the
    // file's own rate.
    mpg123_handle* newQuietHandle()
    {
        initialiseMpg123Once();
        auto* handle = mpg123_new (nullptr, nullptr);

        if (handle != nullptr)
        {
            mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
            mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
        }

        return handle;
    }
} // namespace

// Needs the first three bytes. FF FB 90 passes: the eleven sync bits are set and the layer bits
// are not zero. AAC in ADTS frames, starting FF F1, has the same sync but zero layer bits and is
// turned down.
bool looksLikeMp3 (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (numBytes >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        return true;

    // Frame sync, a layer, and a bitrate index that is neither free nor invalid.
    return numBytes >= 3 && bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0 && (bytes[1] & 0x06) != 0 &&
           (bytes[2] & 0xf0) != 0xf0;
}

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat ("MP3 file", juce::StringArray (".mp3"))
{
}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    return { 16 };
}

bool Mpg123AudioFormat::canDoStereo()
{
    return true;
}

bool Mpg123AudioFormat::canDoMono()
{
    return true;
}

bool Mpg123AudioFormat::isCompressed()
{
    return true;
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // mpg123 looks for frames anywhere in what it is given and finds some in any file of
    // noise: only what starts as an MP3 does is handed to it.
    auto buffered = SequentialReader::bufferedForReading (*sourceStream);
    juce::uint8 start[3] {};
    // The test consumes three bytes, so the stream is rewound for mpg123 to see the file from its
    // start. An input of fewer than three bytes fails here.
    const auto startsAsMp3 = buffered->read (start, 3) == 3 && looksLikeMp3 (start, 3) && buffered->setPosition (0);
    auto* handle = startsAsMp3 ? newQuietHandle() : nullptr;

    // The reader callbacks must be in place before the handle is opened on the stream. No cleanup
    // callback is given, so mpg123 never deletes the stream, which stays with its owner here.
    if (handle != nullptr && mpg123_replace_reader_handle (handle, readStream, seekStream, nullptr) == MPG123_OK &&
        mpg123_open_handle (handle, buffered.get()) == MPG123_OK)
    {
        juce::String error;

        // When this fails, create has already closed and deleted the handle, so the code below
        // must not touch it again. The reason is dropped, since JUCE's interface returns only a
        // pointer.
        if (auto reader = Mpg123Reader::create (buffered.get(), handle, true, error))
        {
            buffered.release(); // the reader's input now
            reader->keepSource (sourceStream);
            return reader.release();
        }
    }
    else if (handle != nullptr)
    {
        mpg123_delete (handle);
    }

    // The buffered stream was made from sourceStream, so it goes first. Without the flag,
    // sourceStream remains the caller's to delete.
    buffered.reset();

    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}

juce::AudioFormatWriter*
Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int)
{
    // There is no MP3 encoder here; nullptr tells JUCE so, and the output stream stays with the
    // caller.
    return nullptr;
}

// mpg123 reads the descriptor itself, so the reader gets no JUCE stream and looksLikeMp3 is not
// consulted; input without usable frames is found out in create.
std::unique_ptr<SequentialReader> Mpg123AudioFormat::openStandardInput (juce::String& error)
{
    auto* handle = newQuietHandle();

    if (handle == nullptr || mpg123_open_fd (handle, STDIN_FILENO) != MPG123_OK)
    {
        error = "cannot decode MP3 from standard input";

        if (handle != nullptr)
            mpg123_delete (handle);

        return {};
    }

    if (auto reader = Mpg123Reader::create (nullptr, handle, false, error))
        return reader;

    error = "standard input holds no MP3 that can be decoded: " + error;
    return {};
}

} // namespace quenvar::render
