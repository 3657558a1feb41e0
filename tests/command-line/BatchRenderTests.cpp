// quenvar-render in batch mode: many inputs into one folder.
#include "rigs/RenderToolRig.h"

#include <thread>

namespace
{
using namespace render_test;

// Fixture for batch runs: inputs go into "in", outputs into "out", and in() and out() give their
// full paths for use as arguments.
class BatchRender : public RenderTool
{
protected:
    void SetUp() override
    {
        // The rig is set up first, because file() is used on the next line. A failed ASSERT here
        // keeps GoogleTest from running the test body.
        RenderTool::SetUp();
        ASSERT_TRUE (file ("in").createDirectory().wasOk());
        ASSERT_TRUE (file ("out").createDirectory().wasOk());
    }

    juce::String in (const juce::String& name) const
    {
        return file ("in/" + name).getFullPathName();
    }

    juce::String out() const
    {
        return file ("out").getFullPathName();
    }

    // Writes 24-bit audio in the format that the target's extension names, and returns false when
    // any step fails. The target must be a new file: JUCE's output stream starts at the end of an
    // existing one and would append.
    static bool writeAudio (const juce::File& target, const juce::AudioBuffer<float>& audio, double rateHz)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (target.getFileExtension());
        auto stream = target.createOutputStream();

        // Both are null on failure: the format for an extension JUCE's basic formats do not know,
        // the stream for a file that cannot be opened.
        if (format == nullptr || stream == nullptr)
            return false;

        // The writer takes over the stream only if it is created. Until then the unique_ptr still
        // owns it, so the early return below frees it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(),
                                     rateHz,
                                     static_cast<unsigned int> (audio.getNumChannels()),
                                     24,
                                     {},
                                     0));

        if (writer == nullptr)
            return false;

        // The writer now owns the stream and deletes it. Without this release it would be deleted
        // twice; released before the null check, it would leak on failure.
        stream.release();
        // The writer is destroyed on return, which completes the header and closes the file, so a
        // caller can read it straight away.
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Loud inputs before quiet ones, in several formats, rates and channel counts, so that
    // a gain or a detector left over from the file before would change what follows.
    void writeMixedInputs()
    {
        auto loud = alternatingNoise (2, static_cast<int> (4.0 * sampleRateHz));
        auto quiet = alternatingNoise (2, static_cast<int> (3.0 * sampleRateHz));
        // A gain of 0.02 is about -34 dB, far below the loud file; the 0.1 of the mono file is -20
        // dB.
        quiet.applyGain (0.02f);
        auto mono = alternatingNoise (1, static_cast<int> (2.5 * 44100.0));
        mono.applyGain (0.1f);

        ASSERT_TRUE (writeAudio (file ("in/loud.wav"), loud, sampleRateHz));
        ASSERT_TRUE (writeAudio (file ("in/quiet.aiff"), quiet, sampleRateHz));
        ASSERT_TRUE (writeAudio (file ("in/mono.flac"), mono, 44100.0));
        // The same samples as quiet.aiff, but rendered after the mono file, so the rate and
        // channel count have changed and changed back in between.
        ASSERT_TRUE (writeAudio (file ("in/quiet-again.wav"), quiet, sampleRateHz));
    }

    // The order counts: the batch gets the files as listed, and a single worker takes loud before
    // quiet and 44.1 kHz mono between two stereo files.
    const juce::StringArray mixedInputs { "loud.wav", "quiet.aiff", "mono.flac", "quiet-again.wav" };
};

// False when either file cannot be read and also when both are empty, so two renders that wrote
// nothing do not count as equal.
bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock first, second;
    return a.loadFileAsData (first) && b.loadFileAsData (second) && first.getSize() > 0 && first == second;
}
} // namespace

TEST_F (BatchRender, RendersEachInputExactlyAsARenderOfItsOwnWould)
{
    writeMixedInputs();
    ASSERT_TRUE (file ("meters").createDirectory().wasOk());
    ASSERT_TRUE (file ("states").createDirectory().wasOk());
    // Given to the single renders and to the batches alike; any difference in the output then
    // comes from the batch itself.
    const juce::StringArray settings { "--range", "9", "--speed", "1" };

    // Each file on its own, as the reference.
    for (const auto& name : mixedInputs)
    {
        // Outputs keep the input's full name, but meters and states replace its extension:
        // mono.flac gives single-mono.flac, single-mono.csv and single-mono.state.
        const auto stem = juce::File (name).getFileNameWithoutExtension();
        auto arguments = settings;
        arguments.addArray ({ in (name),
                              file ("single-" + name).getFullPathName(),
                              "--meters",
                              file ("single-" + stem + ".csv").getFullPathName(),
                              "--save-state",
                              file ("single-" + stem + ".state").getFullPathName() });
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    // One worker takes every file in turn with one plug-in; three share them out.
    for (const auto* jobs : { "1", "3" })
    {
        SCOPED_TRACE (jobs);
        // Meters, plots and reports share one folder and are told apart by extension. The folders
        // are not emptied between the two passes, so the second writes over the files of the
        // first.
        auto arguments = settings;
        arguments.addArray ({ "-j",
                              jobs,
                              "--output-dir",
                              out(),
                              "--meters",
                              file ("meters").getFullPathName(),
                              "--plot",
                              file ("meters").getFullPathName(),
                              "--save-state",
                              file ("states").getFullPathName(),
                              "--report",
                              file ("meters").getFullPathName() });

        for (const auto& name : mixedInputs)
            arguments.add (in (name));

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");

        juce::StringArray summaries;
        summaries.addLines (run.out.trim());
        // One summary line for each input. Their order is left open, since three workers can
        // finish in any order.
        EXPECT_EQ (summaries.size(), mixedInputs.size()) << run.out;

        // In sorted order, where "quiet-again.wav" comes before "quiet.aiff" because "-" sorts
        // before ".".
        EXPECT_EQ (filesIn (file ("out")),
                   juce::StringArray ({ "loud.wav", "mono.flac", "quiet-again.wav", "quiet.aiff" }));
        // Four inputs with three files each, twelve in all. A missing one or a leftover temporary
        // would break the match.
        EXPECT_EQ (filesIn (file ("meters")),
                   juce::StringArray ({ "loud.csv",
                                        "loud.json",
                                        "loud.png",
                                        "mono.csv",
                                        "mono.json",
                                        "mono.png",
                                        "quiet-again.csv",
                                        "quiet-again.json",
                                        "quiet-again.png",
                                        "quiet.csv",
                                        "quiet.json",
                                        "quiet.png" }));

        for (const auto& name : mixedInputs)
        {
            SCOPED_TRACE (name);
            const auto stem = juce::File (name).getFileNameWithoutExtension();
            EXPECT_TRUE (summaries.joinIntoString ("\n").contains (name + ": ")) << run.out;
            // Compared byte for byte against the single render: a gain or filter state carried
            // over from the previous file would change samples, even if it could not be heard.
            EXPECT_TRUE (sameBytes (file ("out/" + name), file ("single-" + name)));
            EXPECT_TRUE (sameBytes (file ("meters/" + stem + ".csv"), file ("single-" + stem + ".csv")));
            EXPECT_TRUE (sameBytes (file ("states/" + stem + ".state"), file ("single-" + stem + ".state")));
            // The single renders made no plots to compare with, so it is enough that the PNG loads
            // at its full width; an image that fails to load has width 0.
            EXPECT_EQ (juce::ImageFileFormat::loadFrom (file ("meters/" + stem + ".png")).getWidth(), 1200);
            // The report names the output by its full path, which also shows that it belongs to
            // this input and not to one rendered at the same time.
            EXPECT_EQ (
                juce::JSON::parse (file ("meters/" + stem + ".json").loadFileAsString())["output"]["file"].toString(),
                file ("out/" + name).getFullPathName());
        }
    }
}

TEST_F (BatchRender, WritesTheFormatAskedForAndTakesInputsFromAListOrStandardInput)
{
    writeMixedInputs();
    // The blank line between the names must be skipped and not taken for an input.
    ASSERT_TRUE (file ("list.txt").replaceWithText (in ("loud.wav") + "\n\n" + in ("mono.flac") + "\n"));

    struct Case
    {
        juce::StringArray arguments;
        bool listOnStandardInput;
        juce::StringArray expected;
    };
    // The expected names are sorted, not in the order given. In the last case the list on standard
    // input and the file on the command line are joined into one batch, and without --format each
    // output keeps its input's format.
    const Case cases[] = {
        { { "--format", "flac", in ("quiet.aiff"), in ("loud.wav") }, false, { "loud.flac", "quiet.flac" } },
        { { "--format", "aiff", "--inputs-from", file ("list.txt").getFullPathName() },
          false,
          { "loud.aiff", "mono.aiff" } },
        { { "--inputs-from", "-", in ("quiet.aiff") }, true, { "loud.wav", "mono.flac", "quiet.aiff" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // Emptied for each case, because the folder's whole content is compared and files of the
        // case before would show up in it.
        file ("out").deleteRecursively();
        ASSERT_TRUE (file ("out").createDirectory().wasOk());

        auto arguments = c.arguments;
        arguments.addArray ({ "--quiet", "--output-dir", out() });
        // An empty juce::File stands for no file on standard input.
        const auto run = runTool (arguments, c.listOnStandardInput ? file ("list.txt") : juce::File());
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (filesIn (file ("out")), c.expected);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (const auto& name : c.expected)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out/" + name)));
            // An ASSERT, as the reader is used on the next line.
            ASSERT_NE (reader, nullptr) << name;
            // Renaming alone would not pass: WAV data under the name loud.flac would give no FLAC
            // reader.
            EXPECT_TRUE (formats.findFormatForFileExtension (juce::File (name).getFileExtension())->getFormatName() ==
                         reader->getFormatName());
        }
    }
}

// One bad input must not cost the others their render. Four inputs fail here, each for a different
// reason, among two that are fine.
TEST_F (BatchRender, ReportsEachFailedFileByNameOnceAndRendersTheRest)
{
    writeMixedInputs();
    ASSERT_TRUE (file ("in/notes.wav").replaceWithText ("these are not samples"));
    // Three channels: a readable file that is still refused, because of its channel count.
    ASSERT_TRUE (writeWav (file ("in/surround.wav"), alternatingNoise (3, 4800), 24));
    ASSERT_TRUE (file ("in/text.txt").replaceWithText ("neither are these"));

    // Nothing has written in/missing.wav. The names are relative, and the messages below repeat
    // them as they were given.
    const auto run = runShell ("\"$QUENVAR_RENDER\" --output-dir out -j 2 in/loud.wav in/notes.wav in/missing.wav "
                               "in/mono.flac in/surround.wav in/text.txt");
    // 1 says that some files failed while the rest were rendered; a batch refused as a whole gives
    // 2.
    EXPECT_EQ (run.exitCode, 1);

    // A message that names the input stands as it is; one that does not gets the name in front.
    juce::StringArray errors;
    errors.addLines (run.err.trim());
    // Two workers can report in either order, so the lines are sorted before they are compared.
    errors.sort (false);
    // The complete list is compared, so a failure reported twice would be noticed. The text file
    // is refused for its output: without --format the output would keep the extension .txt.
    EXPECT_EQ (errors,
               juce::StringArray ({ "quenvar-render: in/notes.wav is not an audio file that can be read (WAV, RF64, "
                                    "W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus, MP3, M4A, MP4, MOV, Matroska, WebM, "
                                    "WMA or AAC)",
                                    "quenvar-render: in/surround.wav has 3 channels; the plug-in takes mono or stereo "
                                    "only",
                                    "quenvar-render: in/text.txt: cannot write \".txt\" files; the output's extension "
                                    "must be .wav, .aiff, .flac, .ogg, .mp3, .opus, .m4a, .w64 or .rf64",
                                    "quenvar-render: the input in/missing.wav does not exist" }))
        << run.err;

    // The failed inputs leave nothing behind, not even an empty output.
    EXPECT_EQ (filesIn (file ("out")), juce::StringArray ({ "loud.wav", "mono.flac" }));
    EXPECT_TRUE (run.out.contains ("out/loud.wav: ") && run.out.contains ("out/mono.flac: ")) << run.out;
}

// A summary piped into a reader that has gone (`| head -1`, a log that closed) is lost; the
// files are still written, every one, and the status says how they went.
TEST_F (BatchRender, AReaderOfTheSummariesThatGoesAwayStopsNoRender)
{
    writeMixedInputs();
    // "true" exits without reading, so writing to the pipe fails once it has gone. The pipeline's
    // own status would be that of "true", which is why the tool's status goes to a file. With 2>&1
    // standard error ends in the same closed pipe.
    const auto run = runShell ("{ \"$QUENVAR_RENDER\" --output-dir out -j 1 in/*; echo $? > status; } 2>&1 | true");
    ASSERT_FALSE (run.timedOut);

    // Losing the summaries does not count as a failure.
    EXPECT_EQ (file ("status").loadFileAsString().trim(), "0");
    EXPECT_EQ (filesIn (file ("out")),
               juce::StringArray ({ "loud.wav", "mono.flac", "quiet-again.wav", "quiet.aiff" }));
}

TEST_F (BatchRender, RefusesABatchThatWouldLoseAFileBeforeRenderingAnything)
{
    writeMixedInputs();
    // A second loud.wav in another folder and a loud.flac beside the first: one pair shares the
    // whole file name, the other only the part before the extension.
    ASSERT_TRUE (file ("in/other").createDirectory().wasOk());
    ASSERT_TRUE (writeWav (file ("in/other/loud.wav"), alternatingNoise (1, 4800), 16));
    ASSERT_TRUE (writeWav (file ("in/loud.flac"), alternatingNoise (1, 4800), 16));

    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
    };
    // Clashes are looked for in every kind of output. loud.flac and loud.wav keep separate
    // outputs, but with --format wav both become loud.wav, and with --meters both want loud.csv.
    // An input given twice clashes with itself. An output may not land on an input either:
    // quiet.aiff written into its own folder would replace itself, and loud.flac turned into WAV
    // would replace the out/loud.wav given beside it.
    const Case cases[] = {
        // A missing folder is made, but not below a file.
        { { "--output-dir", in ("loud.flac") + "/nowhere", in ("loud.wav") },
          "cannot make the output folder " + in ("loud.flac") + "/nowhere: " },
        { { "--output-dir", out(), in ("loud.wav"), in ("other/loud.wav") },
          in ("loud.wav") + " and " + in ("other/loud.wav") + " would both be written to " + out() + "/loud.wav" },
        { { "--output-dir", out(), "--format", "wav", in ("loud.flac"), in ("loud.wav") }, "would both be written to" },
        { { "--output-dir", out(), "--meters", out(), in ("loud.flac"), in ("loud.wav") },
          "would both be written to " + out() + "/loud.csv" },
        { { "--output-dir", out(), in ("loud.wav"), in ("loud.wav") }, "would both be written to" },
        { { "--output-dir", file ("in").getFullPathName(), in ("quiet.aiff") },
          in ("quiet.aiff") + " would overwrite the input " + in ("quiet.aiff") },
        { { "--output-dir", out(), "--format", "wav", in ("loud.flac"), file ("out/loud.wav").getFullPathName() },
          "would overwrite the input" },
        { { "--output-dir", out(), "--plot", in ("loud.flac"), in ("loud.wav") },
          "cannot make the plot folder " + in ("loud.flac") },
        { { "--output-dir", out(), "--float", "--format", "flac", in ("loud.wav") },
          "--float writes 32-bit float WAV" },
        { { "--output-dir", out(), "--inputs-from", file ("no-list.txt").getFullPathName() },
          "the list of inputs " + file ("no-list.txt").getFullPathName() + " does not exist" },
        { { "--output-dir", out() }, "missing INPUT" },
        { { "--jobs", "2", in ("loud.wav"), file ("x.wav").getFullPathName() },
          "--jobs and --inputs-from are for batch mode" },
        { { "--output-dir", out(), "-j", "0", in ("loud.wav") }, "--jobs 0 is outside its range, 1 to 256 files" },
    };

    // Serves as an input that lies in the output folder, and shows in the other cases that a
    // refused batch leaves an existing output there.
    ASSERT_TRUE (writeWav (file ("out/loud.wav"), alternatingNoise (1, 4800), 16));
    // Taken once all inputs are in place, so that any change after it comes from a run.
    const auto before = filesInFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.err.startsWith ("quenvar-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        // No newline inside the trimmed text: the user gets one message and not one for each file.
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (filesInFolder(), before);
        // Checked separately, since filesInFolder lists the folder "out" by name but not what is
        // in it.
        EXPECT_EQ (filesIn (file ("out")), juce::StringArray ({ "loud.wav" }));
    }
}

TEST_F (BatchRender, AnInterruptStopsEveryWorkerAndLeavesNoPartialFile)
{
    // At one sample per block each file takes tens of seconds, so the signal comes mid-render.
    const auto input = alternatingNoise (2, static_cast<int> (60.0 * sampleRateHz));
    // Five files for three workers, so that two are still waiting when the signal arrives.
    juce::StringArray arguments { "--block", "1", "-j", "3", "--output-dir", out(), "--quiet" };

    for (int i = 0; i < 5; ++i)
    {
        const auto name = "long" + juce::String (i) + ".wav";
        ASSERT_TRUE (writeWav (file ("in/" + name), input, 16));
        arguments.add (in (name));
    }

    // start returns while the tool is still running, which leaves time to signal it; finish then
    // waits for it and collects its output.
    const auto pid = start (arguments);

    // The workers have begun once their temporary outputs exist.
    auto rendering = false;

    // At most 20000 tries with 500 microseconds between them, so at least ten seconds before
    // giving up. Three files in "out" mean that each of the three workers has opened one.
    for (int attempt = 0; attempt < 20000 && ! rendering; ++attempt)
    {
        rendering = filesIn (file ("out")).size() >= 3;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    ASSERT_TRUE (rendering);
    kill (pid, SIGINT);
    const auto run = finish (pid);

    // The shell's convention for a process ended by a signal: 128 plus 2, the number of SIGINT.
    EXPECT_EQ (run.exitCode, 130);
    // The two files that no worker had started count as not written too.
    EXPECT_TRUE (run.err.contains ("interrupted; 5 of 5 files were not written")) << run.err;
    EXPECT_EQ (filesIn (file ("out")), juce::StringArray()) << "no temporary or partial file left";
}

// A report named "-" or NAME.json holds the one input's report, as in a single render.
TEST_F (BatchRender, AReportNamedDashOrDotJsonHoldsTheOneInputsReport)
{
    ASSERT_TRUE (writeWav (file ("in/talk.wav"), alternatingNoise (2, static_cast<int> (sampleRateHz)), 24));
    ASSERT_TRUE (writeWav (file ("in/other.wav"), alternatingNoise (2, static_cast<int> (sampleRateHz)), 24));

    // Standard output carries only the JSON here, so the summary has to move to standard error.
    const auto toStandardOutput = runTool ({ "--output-dir", out(), "--report", "-", in ("talk.wav") });
    ASSERT_EQ (toStandardOutput.exitCode, 0) << toStandardOutput.err;
    EXPECT_EQ (juce::JSON::parse (toStandardOutput.out)["output"]["file"].toString(),
               file ("out/talk.wav").getFullPathName())
        << toStandardOutput.out;
    EXPECT_TRUE (toStandardOutput.err.contains ("talk.wav: 1.0 s")) << toStandardOutput.err;

    // The test does not make the folder "reports"; the run has to.
    const auto report = file ("reports/talk.json");
    const auto toFile = runTool ({ "--output-dir", out(), "--report", report.getFullPathName(), in ("talk.wav") });
    ASSERT_EQ (toFile.exitCode, 0) << toFile.err;
    EXPECT_TRUE (report.existsAsFile());
    EXPECT_EQ (juce::JSON::parse (report)["output"]["file"].toString(), file ("out/talk.wav").getFullPathName());

    // One stream cannot hold two reports as one JSON document, so the batch is refused with 2.
    const auto refused = runTool ({ "--output-dir", out(), "--report", "-", in ("talk.wav"), in ("other.wav") });
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_TRUE (refused.err.contains ("--report -, standard output, holds one input's report; for 2 inputs give a "
                                       "folder"))
        << refused.err;
}
