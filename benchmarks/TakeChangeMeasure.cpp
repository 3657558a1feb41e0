// The take-change material and its measure, for render-benchmark.sh:
//
//   quenvar_take_changes write FILE.wav TAKES.txt
//       the material (24-bit stereo 48 kHz), and its takes, one "start end" in seconds a line
//   quenvar_take_changes measure INPUT.wav TAKES.txt OUTPUT.wav [REPORT.json]
//       how a render of INPUT met its takes' changes; with a --report file, the limiter's
//       largest reduction beside it
//
// Both audio files are WAV of the same length (decode another format with ffmpeg first).
#include "rigs/TakeChanges.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
using quenvar::test::Take;

// The list is written only after the audio has gone out in full, because && stops at the first
// failure; false means that one of the two could not be written.
bool write (const juce::File& audioFile, const juce::File& takesFile)
{
    const auto material = quenvar::test::makeTakeChanges();
    juce::String takes;

    // Four decimals round a time by at most 0.05 ms, about 2.4 frames at 48 kHz, so the list read
    // back still marks the same places in the audio.
    for (const auto& take : material.takes)
        takes << juce::String (take.startSeconds, 4) << " " << juce::String (take.endSeconds, 4) << "\n";

    // JUCE opens an existing file for output at its end, so without the deletion a second run
    // would append a new WAV after the old one.
    audioFile.deleteFile();
    auto stream = audioFile.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr
            ? nullptr
            : wav.createWriterFor (stream.get(), quenvar::test::Conversation::sampleRateHz, 2, 24, {}, 0));

    if (writer == nullptr)
        return false;

    // A writer that was made owns the stream and deletes it, so the unique_ptr must let go here.
    // Doing so before the null check would leak the stream whenever no writer was made.
    stream.release();
    return writer->writeFromAudioSampleBuffer (material.audio, 0, material.audio.getNumSamples()) &&
           takesFile.replaceWithText (takes);
}

// Sets sampleRateHz only on success; when no reader can be made of the data it returns nullopt and
// leaves the caller's value alone.
std::optional<juce::AudioBuffer<float>> readWav (const juce::File& file, double& sampleRateHz)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true has JUCE delete it even if the
    // format is not recognised.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return std::nullopt;

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    sampleRateHz = reader->sampleRate;
    return audio;
}

std::vector<Take> readTakes (const juce::File& file)
{
    std::vector<Take> takes;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    for (const auto& line : lines)
        if (auto fields = juce::StringArray::fromTokens (line, false); fields.size() == 2)
            takes.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue() });

    return takes;
}

juce::String limiterText (const juce::File& report)
{
    // An empty File is what main() passes when no report was named, and the summary then says
    // nothing of a limiter.
    if (report == juce::File())
        return {};

    // Each getProperty falls back to a void value, so a report without a "limiter" object passes
    // through both lookups and ends as "no limiter".
    const auto reduction =
        juce::JSON::parse (report).getProperty ("limiter", {}).getProperty ("largestReductionDb", {});
    return reduction.isVoid() ? juce::String (", no limiter")
                              : ", limiter up to " + juce::String (static_cast<double> (reduction), 1) + " dB";
}

int measure (const juce::File& inputFile,
             const juce::File& takesFile,
             const juce::File& outputFile,
             const juce::File& report)
{
    double inputRateHz = 0.0, outputRateHz = 0.0;
    const auto input = readWav (inputFile, inputRateHz);
    const auto output = readWav (outputFile, outputRateHz);
    const auto takes = readTakes (takesFile);

    // The null tests come first so that the dereferences after them are valid. Lengths must match
    // exactly: 480000 frames against 479999 is refused.
    if (! input || ! output || input->getNumSamples() != output->getNumSamples() || inputRateHz != outputRateHz ||
        takes.empty())
    {
        std::cerr << "needs two WAV files of the same length and rate, and a list of takes\n";
        return 1;
    }

    const auto errors = quenvar::test::measureTakeChanges (*input, *output, takes, inputRateHz);
    std::cout << "mean error " << juce::String (errors.meanErrorDb, 1) << " dB, worst overshoot +"
              << juce::String (errors.worstOvershootDb, 1) << " dB, worst undershoot "
              << juce::String (errors.worstUndershootDb, 1) << " dB" << limiterText (report) << "; spread "
              << juce::String (errors.spreadDb, 1) << " dB, takes' settled levels within "
              << juce::String (errors.settledRangeDb, 1) << " dB\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // argv[0] is the program, so "write" with its two paths makes argc 4. Relative paths start at
    // the working directory, absolute ones are kept, and an index past the end gives an empty
    // File: with argc 5, file (5) stands for the absent report.
    const juce::String command = argc > 1 ? argv[1] : "";
    const auto file = [&] (int index)
    { return index < argc ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[index]) : juce::File(); };

    if (command == "write" && argc == 4)
        return write (file (2), file (3)) ? 0 : 1;

    if (command == "measure" && (argc == 5 || argc == 6))
        return measure (file (2), file (3), file (4), file (5));

    std::cerr << "usage: quenvar_take_changes write FILE.wav TAKES.txt\n"
                 "       quenvar_take_changes measure INPUT.wav TAKES.txt OUTPUT.wav [REPORT.json]\n";
    return 2;
}
