// quenvar-render writing where its file names point: through symbolic links, into named pipes
// and devices, and "-" as standard output, for the audio and every file beside it.
#include "rigs/RenderToolRig.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace
{
using namespace render_test;

// One of the files a render writes: the option that names it ("" for OUTPUT) and its name.
struct WrittenFile
{
    const char* option;
    const char* name;
};

const WrittenFile everyFileWritten[] = {
    { "", "out.wav" },       { "--report", "out.json" },      { "--meters", "out.csv" },
    { "--plot", "out.png" }, { "--save-state", "out.state" },
};

void PrintTo (const WrittenFile& written, std::ostream* out)
{
    *out << written.name;
}

mode_t kindOf (const juce::File& path)
{
    struct stat status
    {
    };
    return ::lstat (path.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// Reads a named pipe from its own thread until the writer closes it.
class PipeReader
{
public:
    explicit PipeReader (const juce::File& pipeFile) : pipe (pipeFile)
    {
        reader = std::thread (
            [this]
            {
                const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_RDONLY);
                opened = true;
                char chunk[65536];
                ssize_t got = 0;

                while (fd >= 0 && (got = ::read (fd, chunk, sizeof (chunk))) > 0)
                    bytes.append (chunk, static_cast<size_t> (got));

                if (fd >= 0)
                    ::close (fd);
            });
    }

    // What came through. A writer that never came is stood in for, so that the reader ends.
    juce::MemoryBlock finish()
    {
        while (! opened)
        {
            if (const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        reader.join();
        return bytes;
    }

    ~PipeReader()
    {
        if (reader.joinable())
            finish();
    }

private:
    juce::File pipe;
    std::atomic<bool> opened { false };
    juce::MemoryBlock bytes;
    std::thread reader;
};

class OutputTarget : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        ASSERT_TRUE (file ("elsewhere").createDirectory().wasOk());
        ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (1.5 * sampleRateHz)), 24));
    }

    // The render with every file written, under the names given (out.* unless replaced).
    ToolRun renderAll (const juce::String& output = "out.wav",
                       const juce::StringArray& replaced = {},
                       const juce::StringArray& extra = {}) const
    {
        juce::StringArray arguments { file ("in.wav").getFullPathName(), output };

        for (const auto& written : everyFileWritten)
            if (juce::String (written.option).isNotEmpty())
                arguments.addArray ({ written.option, file (written.name).getFullPathName() });

        for (int i = 0; i + 1 < replaced.size(); i += 2)
            arguments.set (arguments.indexOf (replaced[i]) + 1, replaced[i + 1]);

        arguments.addArray (extra);
        return runShell ("exec \"$QUENVAR_RENDER\" " + quoted (arguments));
    }

    static juce::String quoted (const juce::StringArray& arguments)
    {
        juce::StringArray words;

        for (const auto& argument : arguments)
            words.add (argument.quoted ('\''));

        return words.joinIntoString (" ");
    }

    // Each file of a plain render, by name, and the audio as it streams to standard output.
    std::map<juce::String, juce::MemoryBlock> referenceBytes() const
    {
        std::map<juce::String, juce::MemoryBlock> bytes;
        const auto plain = renderAll();
        EXPECT_EQ (plain.exitCode, 0) << plain.err;

        for (const auto& written : everyFileWritten)
        {
            EXPECT_TRUE (file (written.name).loadFileAsData (bytes[written.name]));
            EXPECT_TRUE (file (written.name).deleteFile());
        }

        const auto streamed = runTool ({ file ("in.wav").getFullPathName(), "-", "--quiet" });
        EXPECT_EQ (streamed.exitCode, 0) << streamed.err;
        outLog().loadFileAsData (bytes["streamed"]);
        return bytes;
    }

    // The reference's bytes of one file: the streamed audio where the audio is streamed.
    static const juce::MemoryBlock&
    expectedBytes (const std::map<juce::String, juce::MemoryBlock>& reference, const WrittenFile& written, bool streams)
    {
        return reference.at (streams && juce::String (written.option).isEmpty() ? "streamed" : written.name);
    }
};

// Each file a render writes, one at a time, through a link, a pipe or a device.
class EachFileWritten : public OutputTarget, public testing::WithParamInterface<WrittenFile>
{
};

TEST_P (EachFileWritten, ASymbolicLinkKeepsItsPlaceAndItsTargetGetsTheFile)
{
    const auto reference = referenceBytes();
    const auto& written = GetParam();
    const auto target = file ("elsewhere/" + juce::String (written.name));
    const auto link = file (written.name);

    // A relative link whose target does not exist yet, and one whose target has a file.
    for (const auto targetExists : { false, true })
    {
        SCOPED_TRACE (targetExists ? "the link's target exists" : "the link dangles");
        link.deleteFile();
        target.deleteFile();
        ASSERT_EQ (
            ::symlink (("elsewhere/" + juce::String (written.name)).toRawUTF8(), link.getFullPathName().toRawUTF8()),
            0);

        if (targetExists)
        {
            ASSERT_TRUE (target.replaceWithText ("old"));
        }

        const auto run = renderAll (file ("out.wav").getFullPathName());
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (kindOf (link), static_cast<mode_t> (S_IFLNK));
        EXPECT_EQ (kindOf (target), static_cast<mode_t> (S_IFREG));

        juce::MemoryBlock got;
        EXPECT_TRUE (target.loadFileAsData (got));
        EXPECT_TRUE (got == expectedBytes (reference, written, false));
        EXPECT_EQ (filesIn (file ("elsewhere")).joinIntoString (" "), written.name) << "no temporary is left";
    }
}

TEST_P (EachFileWritten, ANamedPipeWithAReaderGetsTheFileStreamedAndStaysAPipe)
{
    const auto reference = referenceBytes();
    const auto& written = GetParam();
    const auto pipe = file (written.name);
    pipe.deleteFile();
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // The audio needs its format named: a pipe has no extension to go by.
    const auto extra =
        juce::String (written.option).isEmpty() ? juce::StringArray ({ "--format", "wav" }) : juce::StringArray();
    PipeReader reader (pipe);

    const auto run = renderAll (file ("out.wav").getFullPathName(), {}, extra);
    const auto got = reader.finish();
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (kindOf (pipe), static_cast<mode_t> (S_IFIFO));
    EXPECT_TRUE (got == expectedBytes (reference, written, true))
        << got.getSize() << " bytes came through, expected " << expectedBytes (reference, written, true).getSize();
}

TEST_P (EachFileWritten, ACharacterDeviceIsWrittenIntoAndStaysADevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node takes root";

    // The null device, made here so that no other program shares it.
    const auto device = file ("null");
    ASSERT_EQ (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)), 0);

    const auto& written = GetParam();
    const auto option = juce::String (written.option);
    juce::StringArray expectedFiles { "elsewhere", "in.wav", "null" };

    for (const auto& other : everyFileWritten)
        if (juce::String (other.name) != written.name)
            expectedFiles.add (other.name);

    const auto run = option.isEmpty()
                         ? renderAll (device.getFullPathName(), {}, { "--format", "flac" })
                         : renderAll (file ("out.wav").getFullPathName(), { option, device.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (kindOf (device), static_cast<mode_t> (S_IFCHR));
    expectedFiles.sort (false);
    EXPECT_EQ (filesInFolder().joinIntoString (" "), expectedFiles.joinIntoString (" "))
        << "nothing but the other files, and no temporary";
}

INSTANTIATE_TEST_SUITE_P (OutputTarget,
                          EachFileWritten,
                          testing::ValuesIn (everyFileWritten),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replaceCharacter ('.', '_').toStdString(); });

TEST_F (OutputTarget, DashSendsTheReportOrTheMetersToStandardOutputAndTheSummaryToStandardError)
{
    const auto reference = referenceBytes();

    for (const auto& written : { everyFileWritten[1], everyFileWritten[2] })
    {
        SCOPED_TRACE (written.option);
        const auto run = renderAll (file ("out.wav").getFullPathName(), { written.option, "-" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        juce::MemoryBlock got;
        outLog().loadFileAsData (got);
        EXPECT_TRUE (got == reference.at (written.name)) << run.out;
        EXPECT_TRUE (run.err.contains ("out.wav: 1.5 s")) << run.err;
        EXPECT_FALSE (file ("-").exists());
    }
}

TEST_F (OutputTarget, RefusesWhatCannotBeStreamedOrWrittenAndLeavesTheTargetAsItWas)
{
    ASSERT_EQ (::mkfifo (file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (file ("folder").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("loop-b", file ("loop-a").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-a", file ("loop-b").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    const auto in = file ("in.wav").getFullPathName();
    const Case cases[] = {
        // No reader is needed: AIFF and W64 are refused before the pipe is opened.
        { { in, "pipe", "--format", "aiff" }, 2, "cannot write aiff to " },
        { { in, "pipe", "--format", "w64" }, 2, "as it must go back to finish its header" },
        { { in, "-", "--report", "-" }, 2, "the audio goes to standard output; the report cannot go there too" },
        { { in, "loop-a", "--format", "wav" }, 1, "loop-a is a loop of symbolic links" },
        { { in, "out.wav", "--meters", "folder" }, 1, "folder is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto before = filesInFolder();
        const auto run = runShell ("exec \"$QUENVAR_RENDER\" " + quoted (c.arguments));
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_EQ (kindOf (file ("pipe")), static_cast<mode_t> (S_IFIFO));
        EXPECT_EQ (filesInFolder().joinIntoString (" "), before.joinIntoString (" "));
    }
}

} // namespace

namespace
{
// A normalised render makes its output's sink once the gain is known: a stream gets one WAV
// header and the audio, the same whether it is standard output or a named pipe.
TEST_F (OutputTarget, ANormalisedRenderStreamsOneWholeFile)
{
    const auto in = file ("in.wav").getFullPathName();
    const auto streamed = runTool ({ in, "-", "--loudness-target", "-23", "--quiet" });
    ASSERT_EQ (streamed.exitCode, 0) << streamed.err;
    juce::MemoryBlock toStandardOutput;
    ASSERT_TRUE (outLog().loadFileAsData (toStandardOutput));
    EXPECT_EQ (toStandardOutput.getSize(), static_cast<size_t> (44 + 1.5 * sampleRateHz * 2 * 3));

    const auto pipe = file ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    PipeReader reader (pipe);
    const auto run = runTool ({ in, pipe.getFullPathName(), "--format", "wav", "--loudness-target", "-23", "--quiet" });
    const auto throughPipe = reader.finish();
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (throughPipe == toStandardOutput) << throughPipe.getSize() << " bytes";
}
} // namespace

namespace
{
// The example signal is written as every other file: the same bytes into a regular file, through
// a link (kept), into a named pipe (kept) and to standard output.
TEST_F (OutputTarget, TheExampleSignalGoesWhereItsNamePoints)
{
    const auto plain = file ("example.wav");
    ASSERT_EQ (runTool ({ "--generate-example", plain.getFullPathName() }).exitCode, 0);
    juce::MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));
    EXPECT_EQ (render_test::readAudio (plain).getNumSamples(), static_cast<int> (30 * sampleRateHz));

    const auto link = file ("link.wav");
    ASSERT_EQ (::symlink ("linked.wav", link.getFullPathName().toRawUTF8()), 0);
    const auto pipe = file ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::String name;
        juce::File readFrom; // empty: the pipe's reader
        mode_t kindAfter;
    };
    const Case cases[] = {
        { link.getFullPathName(), file ("linked.wav"), S_IFLNK },
        { pipe.getFullPathName(), {}, S_IFIFO },
        { "-", outLog(), S_IFREG },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<PipeReader> reader;

        if (c.readFrom == juce::File())
            reader = std::make_unique<PipeReader> (pipe);

        const auto run = runTool ({ "--generate-example", c.name });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        juce::MemoryBlock got;

        if (reader != nullptr)
            got = reader->finish();
        else
            ASSERT_TRUE (c.readFrom.loadFileAsData (got));

        EXPECT_TRUE (got == expected) << got.getSize() << " bytes, expected " << expected.getSize();

        if (c.name != "-")
        {
            struct stat status
            {
            };
            ASSERT_EQ (::lstat (c.name.toRawUTF8(), &status), 0);
            EXPECT_EQ (status.st_mode & S_IFMT, c.kindAfter);
        }
    }
}
} // namespace
