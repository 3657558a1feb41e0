#pragma once

// quenvar-render run as a separate process on files, the way a user runs it: the fixture and
// the audio helpers its tests share.
#include "rigs/ScratchFolder.h"

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern "C" char** environ;

// The tool is built with the same sanitizers as this test.
#if defined(__SANITIZE_ADDRESS__)
#define QUENVAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENVAR_ADDRESS_SANITIZER 1
#endif
#endif

namespace render_test
{
constexpr double sampleRateHz = 48000.0;

struct ToolRun
{
    int exitCode = -1; // the signal's number plus 128 when the tool was killed by one
    juce::String out;
    juce::String err;
    long peakResidentKilobytes = 0;
    bool timedOut = false; // killed after the time it was given
};

class RenderTool : public quenvar::test::ScratchFolderTest
{
protected:
    RenderTool() : ScratchFolderTest ("quenvar-render-test-")
    {
    }

    // Starts the tool with its standard output and error going to files, and standard input from
    // the given file (else nothing); returns its process ID.
    pid_t start (const juce::StringArray& arguments, const juce::File& standardInput = {}) const
    {
        std::vector<std::string> command { QUENVAR_RENDER_EXECUTABLE };

        for (const auto& argument : arguments)
            command.push_back (argument.toStdString());

        return spawn (command, standardInput);
    }

    // A shell command line, with the tool's path for $QUENVAR_RENDER and the folder as its
    // working directory; standard output and error go to the logs as the tool's do. One still
    // running after timeoutSeconds is killed.
    ToolRun runShell (const juce::String& script, double timeoutSeconds = 3600.0) const
    {
        const auto inFolder = "cd " + folder.getFullPathName().quoted ('\'') +
                              " && export QUENVAR_RENDER=" + juce::String (QUENVAR_RENDER_EXECUTABLE).quoted ('\'') +
                              " && " + script;
        return finish (spawn ({ "/bin/sh", "-c", inFolder.toStdString() }, {}), timeoutSeconds);
    }

    pid_t spawn (std::vector<std::string> command, const juce::File& standardInput) const
    {
        std::vector<char*> argv;

        for (auto& argument : command)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions,
                                          STDIN_FILENO,
                                          standardInput == juce::File() ? "/dev/null"
                                                                        : standardInput.getFullPathName().toRawUTF8(),
                                          O_RDONLY,
                                          0);
        posix_spawn_file_actions_addopen (&actions,
                                          STDOUT_FILENO,
                                          outLog().getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
        posix_spawn_file_actions_addopen (&actions,
                                          STDERR_FILENO,
                                          errLog().getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);

        pid_t pid = -1;
        const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        EXPECT_EQ (spawned, 0);
        return pid;
    }

    // Waits for the tool to end; one that is still running after timeoutSeconds is killed.
    ToolRun finish (pid_t pid, double timeoutSeconds = 3600.0) const
    {
        ToolRun run;
        int status = 0;
        rusage usage {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
        pid_t waited = 0;

        while ((waited = wait4 (pid, &status, WNOHANG, &usage)) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                run.timedOut = true;
                kill (pid, SIGKILL);
                waited = wait4 (pid, &status, 0, &usage);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        if (waited == pid)
        {
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            run.peakResidentKilobytes = usage.ru_maxrss;
        }

        run.out = outLog().loadFileAsString();
        run.err = errLog().loadFileAsString();
        return run;
    }

    ToolRun runTool (const juce::StringArray& arguments,
                     const juce::File& standardInput = {},
                     double timeoutSeconds = 3600.0) const
    {
        return finish (start (arguments, standardInput), timeoutSeconds);
    }

    // Everything in the folder but the tool's logs, hidden files too, sorted.
    juce::StringArray filesInFolder() const
    {
        auto names = filesIn (folder);
        names.removeString ("stdout.txt");
        names.removeString ("stderr.txt");
        return names;
    }

    static juce::StringArray filesIn (const juce::File& directory)
    {
        juce::StringArray names;

        for (const auto& entry :
             directory.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            names.add (entry.getFileName());

        for (const auto& hidden : directory.findChildFiles (juce::File::findFiles, false, ".*"))
            names.addIfNotAlreadyThere (hidden.getFileName());

        names.sort (false);
        return names;
    }

    juce::File outLog() const
    {
        return folder.getChildFile ("stdout.txt");
    }
    juce::File errLog() const
    {
        return folder.getChildFile ("stderr.txt");
    }
};

// The audio as a WAV, written `times` over one after the other (a long file without holding it).
inline bool writeWav (const juce::File& target,
                      const juce::AudioBuffer<float>& audio,
                      int bitsPerSample,
                      double rateHz = sampleRateHz,
                      int times = 1)
{
    target.deleteFile();
    auto stream = target.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(),
                             rateHz,
                             static_cast<unsigned int> (audio.getNumChannels()),
                             bitsPerSample,
                             {},
                             0));

    if (writer == nullptr)
        return false;

    stream.release();

    for (int time = 0; time < times; ++time)
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;

    return true;
}

inline juce::AudioBuffer<float> readAudio (const juce::File& source)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    juce::AudioBuffer<float> audio;

    if (reader != nullptr)
    {
        audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }

    return audio;
}

// Noise that alternates between a loud and a quiet stretch every few seconds, so that the
// rider turns the gain both ways and holds in between.
inline juce::AudioBuffer<float> alternatingNoise (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    juce::Random random (42);
    const int stretchSamples = static_cast<int> (3.0 * sampleRateHz);
    const float amplitudes[] = { 0.6f, 0.01f, 0.05f, 0.0001f };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto amplitude = amplitudes[(i / stretchSamples) % 4];

        for (int channel = 0; channel < numChannels; ++channel)
            audio.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    }

    return audio;
}

} // namespace render_test
