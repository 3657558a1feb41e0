#pragma once

// The inputs that FFmpeg's libraries read for the tool, each made by the ffmpeg command from one
// source at test time, and that source's audio as ffmpeg itself decodes it.
#include "base/StreamInfo.h"
#include "rigs/ExternalAudioTools.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>

namespace codec_test
{
constexpr int sourceSamples = 72000; // 1.5 s at 48 kHz
constexpr int oneMillisecondSamples = 48;

struct CodecFormat
{
    const char* name;     // the case's name
    const char* fileName; // its extension tells ffmpeg the container
    const char* encoding; // ffmpeg's options after the source, none of which holds a space
    bool lossless;
    // The container records the encoder's delay and padding, so the audio lines up with the
    // source and ends where it does. Raw AAC records neither, and a WMA file decodes shorter
    // than its source: those line up with ffmpeg's own decode only.
    bool keepsSourceTiming;
    bool streamable; // the tool reads it from a pipe
};

inline void PrintTo (const CodecFormat& format, std::ostream* stream)
{
    *stream << format.name;
}

inline std::string caseName (const ::testing::TestParamInfo<CodecFormat>& format)
{
    return format.param.name;
}

// A video track beside the audio: an edit's sound as it leaves the editor.
#define QUENVAR_VIDEO_TRACK "-f lavfi -i testsrc=size=64x48:rate=10:duration=1.5 -map 0:a -map 1:v -c:v mpeg4 "

inline const CodecFormat newFormats[] = {
    { "m4a_aac", "in.m4a", "-c:a aac", false, true, false },
    { "m4a_alac", "in.m4a", "-c:a alac", true, true, false },
    { "mp4_with_video", "in.mp4", QUENVAR_VIDEO_TRACK "-c:a aac", false, true, false },
    { "mov_with_video", "in.mov", QUENVAR_VIDEO_TRACK "-c:a aac", false, true, false },
    { "mkv_flac", "in.mkv", "-c:a flac", true, true, true },
    { "webm_opus", "in.webm", "-c:a libopus", false, true, true },
    { "wma", "in.wma", "-c:a wmav2", false, false, true },
    { "adts_aac", "in.aac", "-c:a aac", false, false, true },
    { "m4a_faststart", "in.m4a", "-c:a aac -movflags +faststart", false, true, true },
    // Float W64 as ffmpeg writes it, in an extensible format chunk.
    { "w64_float", "in.w64", "-c:a pcm_f32le", true, true, true },
    // Float WAV (in an extensible format chunk, as ffmpeg writes it) and AIFF-C of 64 bits.
    { "wav_f64", "in.wav", "-c:a pcm_f64le", true, true, true },
    { "aiff_f64", "in.aiff", "-c:a pcm_f64be", true, true, true },
};

#undef QUENVAR_VIDEO_TRACK

// The formats of WAV, AIFF and the other readers the tool once had, read by FFmpeg's libraries
// as everything else is.
inline const CodecFormat todaysFormats[] = {
    { "wav_s16", "in.wav", "-c:a pcm_s16le", true, true, true },
    { "wav_s24", "in.wav", "-c:a pcm_s24le", true, true, true },
    { "wav_s32", "in.wav", "-c:a pcm_s32le", true, true, true },
    { "wav_f32", "in.wav", "-c:a pcm_f32le", true, true, true },
    { "wav_u8", "in.wav", "-c:a pcm_u8", false, true, true },
    { "rf64_s24", "in.wav", "-c:a pcm_s24le -rf64 always", true, true, true },
    { "w64_s24", "in.w64", "-c:a pcm_s24le", true, true, true },
    { "wav_alaw", "in.wav", "-c:a pcm_alaw", false, true, true },
    { "wav_mulaw", "in.wav", "-c:a pcm_mulaw", false, true, true },
    { "wav_ima_adpcm", "in.wav", "-c:a adpcm_ima_wav", false, false, true },
    { "aiff", "in.aiff", "-c:a pcm_s24be", true, true, true },
    { "aifc_f32", "in.aiff", "-c:a pcm_f32be", true, true, true },
    { "flac", "in.flac", "-c:a flac", true, true, true },
    { "ogg_vorbis", "in.ogg", "-c:a libvorbis", false, true, true },
    { "ogg_opus", "in.opus", "-c:a libopus", false, true, true },
    { "mp3", "in.mp3", "-c:a libmp3lame", false, true, true },
};

// 1.5 s of stereo pink noise, different in each channel: plenty for a cross-correlation to
// find its lag, and a level every codec keeps.
inline bool makeSource (const juce::File& source)
{
    juce::StringArray arguments;
    arguments.addTokens ("-f lavfi -i anoisesrc=color=pink:amplitude=0.25:duration=1.5:seed=7 "
                         "-f lavfi -i anoisesrc=color=pink:amplitude=0.25:duration=1.5:seed=8 "
                         "-filter_complex [0:a][1:a]amerge=inputs=2 -ar 48000 -c:a pcm_f32le",
                         false);
    arguments.add (source.getFullPathName());
    return quenvar::testing::ffmpeg (arguments);
}

// The source encoded by ffmpeg with the options given (none holding a space).
inline bool encodeWith (const juce::File& source, const juce::String& options, const juce::File& target)
{
    juce::StringArray arguments { "-i", source.getFullPathName() };
    arguments.addTokens (options, false);
    arguments.add (target.getFullPathName());
    return quenvar::testing::ffmpeg (arguments);
}

inline bool encode (const juce::File& source, const CodecFormat& format, const juce::File& target)
{
    return encodeWith (source, format.encoding, target);
}

// The first audio stream as ffmpeg decodes it, as float: the reference the tool must match.
inline juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& input, const juce::File& scratch, int numChannels)
{
    if (! quenvar::testing::ffmpeg (
            { "-i", input.getFullPathName(), "-map", "0:a:0", "-f", "f32le", scratch.getFullPathName() }))
        return {};

    juce::MemoryBlock bytes;
    scratch.loadFileAsData (bytes);
    const auto numSamples = static_cast<int> (bytes.getSize() / sizeof (float) / static_cast<size_t> (numChannels));
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    const auto* interleaved = static_cast<const float*> (bytes.getData());

    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            audio.setSample (channel, i, interleaved[i * numChannels + channel]);

    return audio;
}

// Everything the source delivers, in blocks of an odd size, so that frames and blocks never meet.
inline juce::AudioBuffer<float> readAll (quenvar::render::BlockSource& source)
{
    const auto numChannels = source.info().numChannels;
    juce::AudioBuffer<float> all (numChannels, 0);
    juce::AudioBuffer<float> block (numChannels, 999);

    for (int count; (count = source.read (block)) > 0;)
    {
        const auto start = all.getNumSamples();
        all.setSize (numChannels, start + count, true);

        for (int channel = 0; channel < numChannels; ++channel)
            all.copyFrom (channel, start, block, channel, 0, count);
    }

    return all;
}

} // namespace codec_test
