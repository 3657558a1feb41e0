// The take-change material and its measure for render-benchmark.sh:
//
//   quenvar_take_changes write FILE.wav           the material, 24-bit stereo 48 kHz
//   quenvar_take_changes measure OUTPUT [REPORT]  how a render of it met the changes
//
// OUTPUT is a WAV file of the same length (decode another format with ffmpeg first); REPORT a
// --report file, whose limiter's largest reduction is printed beside the errors.
#include "rigs/TakeChanges.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
int write (const juce::File& target, const quenvar::test::TakeChangeMaterial& material)
{
    target.deleteFile();
    auto stream = target.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr
                          : wav.createWriterFor (stream.get(), quenvar::test::Conversation::sampleRateHz, 2, 24, {}, 0));

    if (writer == nullptr)
    {
        std::cerr << "cannot write " << target.getFullPathName() << "\n";
        return 1;
    }

    stream.release();
    return writer->writeFromAudioSampleBuffer (material.audio, 0, material.audio.getNumSamples()) ? 0 : 1;
}

juce::String limiterText (const juce::File& report)
{
    if (report == juce::File())
        return {};

    const auto json = juce::JSON::parse (report);
    const auto reduction = json.getProperty ("limiter", {}).getProperty ("largestReductionDb", {});
    return reduction.isVoid() ? juce::String (", no limiter")
                              : ", limiter up to " + juce::String (static_cast<double> (reduction), 1) + " dB";
}

int measure (const juce::File& output, const juce::File& report, const quenvar::test::TakeChangeMaterial& material)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));

    if (reader == nullptr || reader->lengthInSamples != material.audio.getNumSamples())
    {
        std::cerr << output.getFullPathName() << " is not a WAV file as long as the material\n";
        return 1;
    }

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), material.audio.getNumSamples());
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    const auto errors =
        quenvar::test::measureTakeChanges (material.audio, audio, material.takes, reader->sampleRate);
    std::cout << "mean error " << juce::String (errors.meanErrorDb, 1) << " dB, worst overshoot +"
              << juce::String (errors.worstOvershootDb, 1) << " dB, worst undershoot "
              << juce::String (errors.worstUndershootDb, 1) << " dB" << limiterText (report) << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String command = argc > 1 ? argv[1] : "";
    const auto material = quenvar::test::makeTakeChanges();

    if (command == "write" && argc == 3)
        return write (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), material);

    if (command == "measure" && (argc == 3 || argc == 4))
        return measure (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]),
                        argc == 4 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]) : juce::File(),
                        material);

    std::cerr << "usage: quenvar_take_changes write FILE.wav | measure OUTPUT.wav [REPORT.json]\n";
    return 2;
}
