#pragma once

// ffmpeg and ffprobe as the independent judges of what our files hold. scripts/install-deps.sh
// installs them, so a test that needs them fails, rather than skips, where they are missing.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace quenvar::testing
{
struct ExternalRun
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

inline ExternalRun runExternal (const juce::StringArray& command)
{
    ExternalRun run;
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}

inline bool haveExternalTool (const char* name)
{
    return runExternal ({ name, "-version" }).exitCode == 0;
}

#define QUENVAR_REQUIRE_FFMPEG()                                                                                       \
    ASSERT_TRUE (quenvar::testing::haveExternalTool ("ffmpeg") && quenvar::testing::haveExternalTool ("ffprobe"))      \
        << "ffmpeg and ffprobe are needed to check the metadata; scripts/install-deps.sh installs them"

// Runs ffmpeg quietly with the given arguments after "-y"; EXPECTs success.
inline bool ffmpeg (const juce::StringArray& arguments)
{
    juce::StringArray command { "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y" };
    command.addArray (arguments);
    const auto run = runExternal (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return run.exitCode == 0;
}

// What ffprobe reports of a file: its tags by lower-case name (the container's, and the first
// stream's where Ogg keeps them), and its chapters.
struct Probe
{
    juce::StringPairArray tags { false }; // keys compared ignoring case
    juce::Array<juce::var> chapters;
};

inline Probe probe (const juce::File& file)
{
    Probe result;
    const auto run = runExternal ({ "ffprobe",
                                    "-v",
                                    "error",
                                    "-show_format",
                                    "-show_streams",
                                    "-show_chapters",
                                    "-of",
                                    "json",
                                    file.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::parse (run.output);

    for (const auto& tagsVar : { json["streams"][0]["tags"], json["format"]["tags"] })
        if (auto* tags = tagsVar.getDynamicObject())
            for (const auto& property : tags->getProperties())
                result.tags.set (property.name.toString().toLowerCase(), property.value.toString());

    if (auto* chapters = json["chapters"].getArray())
        result.chapters = *chapters;

    return result;
}

} // namespace quenvar::testing
