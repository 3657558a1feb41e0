#pragma once

// quenvar-render started as a separate process in a scratch folder of its own, the way a user
// runs it; shared by the render tool's tests.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace quenvar::test
{
struct ToolRun
{
    int exitCode = -1; // the signal's number plus 128 when the tool was killed by one
    juce::String out;
    juce::String err;
    long peakResidentKilobytes = 0;
    bool timedOut = false; // killed after the time it was given
};

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Named after the process: tests run side by side, each in a process of its own.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("quenvar-render-test-" + juce::String (getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        folder.deleteRecursively();
    }

    juce::File file (const juce::String& name) const
    {
        return folder.getChildFile (name);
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
    // working directory; standard output and error go to the logs as the tool's do.
    ToolRun runShell (const juce::String& script) const
    {
        const auto inFolder = "cd " + folder.getFullPathName().quoted ('\'') +
                              " && export QUENVAR_RENDER=" + juce::String (QUENVAR_RENDER_EXECUTABLE).quoted ('\'') +
                              " && " + script;
        return finish (spawn ({ "/bin/sh", "-c", inFolder.toStdString() }, {}));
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

    // Everything in the folder but the tool's logs.
    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;

        for (const auto& entry :
             folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            names.add (entry.getFileName());

        for (const auto& hidden : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            names.addIfNotAlreadyThere (hidden.getFileName());

        names.removeString ("stdout.txt");
        names.removeString ("stderr.txt");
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

    juce::File folder;
};

} // namespace quenvar::test
