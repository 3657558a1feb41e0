// What a render's options lead to before any audio is read: which passes it takes, where the
// figures of the file written come from, which observers watch it, and what it refuses.
#include "base/Failure.h"
#include "output/OutputTarget.h"
#include "render/RenderPlan.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace
{
using quenvar::render::Failure;
using quenvar::render::RenderOptions;
using quenvar::render::RenderPlan;
using quenvar::render::WrittenFile;

// The input is never read by the plan: a few bytes that are no audio at all show that.
class PlanFixture : public quenvar::test::ScratchFolderTest
{
protected:
    PlanFixture() : ScratchFolderTest ("quenvar-plan-")
    {
    }

    RenderOptions optionsFor (const juce::String& outputName)
    {
        RenderOptions options;
        options.input = file ("in.wav");
        EXPECT_TRUE (options.input.replaceWithText ("not audio"));

        if (outputName == "-")
            options.outputIsStandardOutput = true;
        else
            options.output = file (outputName);

        return options;
    }

    // A named pipe, where a stream reader would read the output.
    juce::File pipeNamed (const juce::String& name)
    {
        const auto pipe = file (name);
        EXPECT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        return pipe;
    }
};

// The plan's choices as words, in the order the render takes them, so that a table row reads as
// the plan and a failure shows both.
std::string choicesOf (const RenderPlan& plan)
{
    const std::pair<bool, const char*> choices[] = {
        { plan.looksAhead, "looks ahead" },
        { plan.limitsTheRide, "limits the ride" },
        { plan.normalises, "normalises" },
        { plan.writtenFile == WrittenFile::output, "into the output file" },
        { plan.writtenFile == WrittenFile::spool, "into a spool file" },
        { plan.measuredAsStored, "measures as stored" },
        { plan.countsClipping, "counts clipping" },
    };
    std::string words;

    for (const auto& [taken, word] : choices)
        if (taken)
            words += (words.empty() ? "" : ", ") + std::string (word);

    return words;
}

struct PlanCase
{
    const char* name;
    const char* output; // "-" for standard output, "pipe.NAME" for a named pipe
    std::function<void (RenderOptions&)> choose;
    const char* choices;
};

void PrintTo (const PlanCase& planCase, std::ostream* out)
{
    *out << planCase.name;
}

void noOptions (RenderOptions&)
{
}

void targetOf16Lufs (RenderOptions& options)
{
    options.loudnessTargetLufs = -16.0;
}

class Plans : public PlanFixture, public testing::WithParamInterface<PlanCase>
{
};

TEST_P (Plans, TakeThePassesSinksAndObserversTheOptionsNeed)
{
    const auto& expected = GetParam();
    auto options = optionsFor (expected.output);

    if (juce::String (expected.output).startsWith ("pipe."))
        options.output = pipeNamed (expected.output);

    expected.choose (options);
    EXPECT_EQ (choicesOf (quenvar::render::planRender (options)), expected.choices);
}

INSTANTIATE_TEST_SUITE_P (
    Options,
    Plans,
    testing::Values (
        // Rounded and limited to 0 dBTP at most: measured as stored, not read back.
        PlanCase { "plainWav",
                   "out.wav",
                   noOptions,
                   "limits the ride, into the output file, measures as stored, counts clipping" },
        // Without the limiter an integer file may clip: read back after it is written.
        PlanCase { "integerWithoutLimiter",
                   "out.wav",
                   [] (RenderOptions& options) { options.limiter = false; },
                   "into the output file, counts clipping" },
        // Floats are never clipped: nothing to count, and measured as stored with no limiter.
        PlanCase { "floatWithoutLimiter",
                   "out.wav",
                   [] (RenderOptions& options)
                   {
                       options.limiter = false;
                       options.floatOutput = true;
                   },
                   "into the output file, measures as stored" },
        // A lossy file is always decoded again; the limiter runs after the target's gain.
        PlanCase { "lossyTargetLookingAhead",
                   "out.mp3",
                   [] (RenderOptions& options)
                   {
                       targetOf16Lufs (options);
                       options.lookAhead = true;
                   },
                   "looks ahead, normalises, into the output file" },
        PlanCase { "lossyFileWithoutTarget",
                   "out.ogg",
                   noOptions,
                   "limits the ride, into the output file, counts clipping" },
        // A lossy stream with a target goes into a file first, which is read back.
        PlanCase { "lossyStandardOutputWithTarget",
                   "-",
                   [] (RenderOptions& options)
                   {
                       targetOf16Lufs (options);
                       options.formatName = "mp3";
                   },
                   "normalises, into a spool file" },
        PlanCase { "lossyNamedPipeWithTarget", "pipe.mp3", targetOf16Lufs, "normalises, into a spool file" },
        // Without a target, or lossless, a stream is written once and never read back.
        PlanCase { "lossyNamedPipeWithoutTarget", "pipe.mp3", noOptions, "limits the ride, counts clipping" },
        PlanCase { "losslessStandardOutputWithTarget", "-", targetOf16Lufs, "normalises" },
        PlanCase { "standardOutput", "-", noOptions, "limits the ride, counts clipping" },
        PlanCase { "lookAheadSaidNo",
                   "out.wav",
                   [] (RenderOptions& options) { options.lookAhead = false; },
                   "limits the ride, into the output file, measures as stored, counts clipping" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class PlanWatching : public PlanFixture
{
};

// The tool's own detector runs for the meters, the plot or the report; the input's true peak,
// the costliest figure, only for the report, which alone shows it.
TEST_F (PlanWatching, WatchesTheRideOnlyForTheMetersThePlotOrTheReport)
{
    auto options = optionsFor ("out.wav");
    const auto none = quenvar::render::planRender (options);
    EXPECT_FALSE (none.watchesTheRide);
    EXPECT_FALSE (none.measuresInputTruePeak);

    for (const auto written : { &RenderOptions::meters, &RenderOptions::plot, &RenderOptions::report })
    {
        auto watched = optionsFor ("out.wav");
        watched.*written = file ("written");
        const auto plan = quenvar::render::planRender (watched);
        EXPECT_TRUE (plan.watchesTheRide);
        EXPECT_EQ (plan.measuresInputTruePeak, written == &RenderOptions::report);
    }
}

struct Refusal
{
    const char* name;
    const char* output;
    std::function<void (RenderOptions&)> choose;
    int exitCode;
    const char* saying;
};

void PrintTo (const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class PlanRefusals : public PlanFixture, public testing::WithParamInterface<Refusal>
{
};

// Refused before the input is opened: the plan reads no audio, so a loudness target or a long
// file never finds out after the ride.
TEST_P (PlanRefusals, StopBeforeAnyAudioIsRead)
{
    const auto& refusal = GetParam();
    auto options = optionsFor (refusal.output);
    refusal.choose (options);

    try
    {
        quenvar::render::planRender (options);
        FAIL() << "planned";
    }
    catch (const Failure& failure)
    {
        EXPECT_EQ (failure.exitCode, refusal.exitCode);
        EXPECT_TRUE (failure.message.contains (refusal.saying)) << failure.message;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Options,
    PlanRefusals,
    testing::Values (
        Refusal { "outputIsTheInput", "in.wav", noOptions, quenvar::render::exitFailure, "is the input itself" },
        Refusal { "unknownExtension", "out.xyz", noOptions, quenvar::render::exitBadCommand, "cannot write \".xyz\"" },
        Refusal { "reportIsTheMeters",
                  "out.wav",
                  [] (RenderOptions& options)
                  { options.report = options.meters = options.output.getSiblingFile ("m"); },
                  quenvar::render::exitFailure,
                  "are the same file" },
        Refusal { "reportBesideTheAudioOnStandardOutput",
                  "-",
                  [] (RenderOptions& options) { options.report = quenvar::render::standardOutputName(); },
                  quenvar::render::exitBadCommand,
                  "the report cannot go there too" },
        Refusal { "headerNeedsSeekingOnStandardOutput",
                  "-",
                  [] (RenderOptions& options) { options.formatName = "aiff"; },
                  quenvar::render::exitBadCommand,
                  "must go back to finish its header" },
        Refusal { "bitsTheFormatLacks",
                  "out.flac",
                  [] (RenderOptions& options) { options.bitsPerSample = 32; },
                  quenvar::render::exitBadCommand,
                  "cannot hold 32-bit samples" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
