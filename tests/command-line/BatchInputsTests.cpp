// quenvar-render in batch mode taking its inputs from lists and folders, and starting again
// where an earlier batch stopped.
#include "rigs/RenderToolRig.h"

#include <sys/stat.h>

namespace
{
using namespace render_test;

class BatchInputs : public RenderTool
{
protected:
    // A short input under the folder, its folders made as needed.
    void writeInput (const juce::String& relativePath) const
    {
        const auto target = file (relativePath);
        ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (writeWav (target, alternatingNoise (1, static_cast<int> (0.4 * sampleRateHz)), 16));
    }

    // Every file below the folder, as paths relative to it, sorted.
    static juce::StringArray treeOf (const juce::File& root)
    {
        juce::StringArray paths;

        for (const auto& entry :
             juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            paths.add (entry.getFile().getRelativePathFrom (root));

        paths.sort (false);
        return paths;
    }
};

TEST_F (BatchInputs, ReadsEveryNameOfAListByLinesOrByNulAndRefusesANulListReadAsLines)
{
    const juce::StringArray names { "with space.wav",
                                    juce::CharPointer_UTF8 ("\xc3\x9c"
                                                            "bung \xc3\xa9t\xc3\xa9.wav"),
                                    "new\nline.wav" };

    for (const auto& name : names)
        writeInput ("in/" + name);

    auto nulList = juce::MemoryBlock();

    for (const auto& name : names)
    {
        const auto path = file ("in/" + name).getFullPathName().toStdString();
        nulList.append (path.c_str(), path.size() + 1); // with its NUL
    }

    ASSERT_TRUE (file ("nul-list").replaceWithData (nulList.getData(), nulList.getSize()));
    ASSERT_TRUE (file ("line-list")
                     .replaceWithText (file ("in/" + names[0]).getFullPathName() + "\n\n" +
                                       file ("in/" + names[1]).getFullPathName() + "\n"));

    struct Case
    {
        const char* list;
        bool nullSeparated;
        bool onStandardInput;
        int exitCode;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "nul-list", true, true, 0, names },
        { "nul-list", true, false, 0, names },
        { "nul-list", false, true, 2, {} },
        { "nul-list", false, false, 2, {} },
        { "line-list", false, false, 0, { names[0], names[1] } },
        // A list without a NUL reads the same with -0 as one name: a name may hold a newline.
        { "line-list", true, false, 1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.list) + (c.nullSeparated ? " with -0" : "") +
                      (c.onStandardInput ? " on standard input" : ""));
        file ("out").deleteRecursively();
        ASSERT_TRUE (file ("out").createDirectory().wasOk());
        juce::StringArray arguments { "--quiet",
                                      "--output-dir",
                                      file ("out").getFullPathName(),
                                      "--inputs-from",
                                      c.onStandardInput ? juce::String ("-") : file (c.list).getFullPathName() };

        if (c.nullSeparated)
            arguments.add ("-0");

        const auto run = runTool (arguments, c.onStandardInput ? file (c.list) : juce::File());
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

        auto expected = c.expected;
        expected.sort (false);
        EXPECT_EQ (filesIn (file ("out")).joinIntoString ("|"), expected.joinIntoString ("|"));

        if (c.exitCode == 2)
        {
            EXPECT_TRUE (run.err.contains ("holds NUL bytes; give -0 (--null)")) << run.err;
        }
    }
}

TEST_F (BatchInputs, AFolderStandsForTheAudioBelowItAndItsTreeIsMirroredIntoFoldersMadeAsNeeded)
{
    for (const auto* path : { "coll/A/take1.wav",
                              "coll/B/take1.wav",
                              "coll/B/deep/x.WAV",
                              "coll/top.aiff",
                              // Neither hidden files and folders (the tool's temporaries are hidden)
                              // nor other files are inputs.
                              "coll/.hidden/h.wav",
                              "coll/A/.take1_temp5e1f.wav" })
        writeInput (path);

    ASSERT_TRUE (file ("coll/notes.txt").replaceWithText ("not audio"));
    ASSERT_TRUE (file ("empty/sub").createDirectory().wasOk());
    ASSERT_TRUE (file ("in-the-way").replaceWithText ("a file"));

    const juce::StringArray mirrored { "A/take1.wav", "B/deep/x.WAV", "B/take1.wav", "top.aiff" };
    const juce::StringArray mirroredMeters { "A/take1.csv", "B/deep/x.csv", "B/take1.csv", "top.csv" };

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* treeRoot; // the folder whose tree is compared
        juce::StringArray tree;
        const char* message; // on standard error
    };
    const Case cases[] = {
        { { "--output-dir", "new/oc", "coll" }, 0, "new/oc", mirrored, "" },
        { { "--output-dir", "oc", "--meters", "new/meters", "coll" }, 0, "new/meters", mirroredMeters, "" },
        { { "--output-dir", "oc", "coll/A", "coll/B/deep" }, 0, "oc", { "take1.wav", "x.WAV" }, "" },
        // The folder written into, inside the one read, is not read: a second run finds the same.
        { { "--output-dir", "coll/rendered", "coll" }, 0, "coll/rendered", mirrored, "" },
        { { "--output-dir", "coll/rendered", "coll" }, 0, "coll/rendered", mirrored, "" },
        { { "--analyse", "--report", "new/reports", "coll/B" }, 0, "new/reports", { "deep/x.json", "take1.json" }, "" },
        // Refused before anything is made, as a clash of files given one by one still is.
        { { "--output-dir", "new/oc", "coll/A", "coll/B" },
          2,
          "new",
          {},
          "coll/A/take1.wav and coll/B/take1.wav would both be written to new/oc/take1.wav (give the folder coll in "
          "their place: a folder given keeps its tree)" },
        { { "--output-dir", "new/oc", "coll/A/take1.wav", "coll/B/take1.wav" }, 2, "new", {}, "would both be written" },
        { { "--output-dir", "new/oc", "empty" }, 2, "new", {}, "the folder empty holds no audio file (WAV, " },
        { { "--output-dir", "in-the-way/oc", "coll" }, 2, "new", {}, "cannot make the output folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        file ("new").deleteRecursively();
        file ("oc").deleteRecursively();

        // Names relative to the folder, as a user in it types them.
        const auto run = runShell ("\"$QUENVAR_RENDER\" --quiet '" + c.arguments.joinIntoString ("' '") + "'");
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ (treeOf (file (c.treeRoot)).joinIntoString ("|"), c.tree.joinIntoString ("|"));
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;

        if (c.exitCode == 2)
        {
            EXPECT_FALSE (file ("new").exists());
            EXPECT_FALSE (file ("oc").exists());
        }
    }

    // Each mirrored file is the render of its own input, not of its namesake.
    file ("new").deleteRecursively();
    ASSERT_TRUE (writeWav (file ("coll/A/take1.wav"), alternatingNoise (1, 4800), 16));
    ASSERT_EQ (runTool ({ "--quiet", "--output-dir", file ("new").getFullPathName(), file ("coll").getFullPathName() })
                   .exitCode,
               0);
    EXPECT_EQ (readAudio (file ("new/A/take1.wav")).getNumSamples(), 4800);
    EXPECT_EQ (readAudio (file ("new/B/take1.wav")).getNumSamples(), static_cast<int> (0.4 * sampleRateHz));
}

// Every line names a file as the user would type it where the tool ran, on one line whatever
// the name holds, and an error names it once.
TEST_F (BatchInputs, NamesEachFileOnceRelativeToWhereTheToolRanAndOnOneLine)
{
    for (const auto* path : { "dup/S1/take1.wav",
                              "dup/S2/take1.wav",
                              "dup/S2/new\nline.wav",
                              "dup/S2/tab\tesc\x1b.wav",
                              "dup/S2/back\\slash.wav" })
        writeInput (path);

    ASSERT_TRUE (file ("clips").createDirectory().wasOk());
    ASSERT_TRUE (file ("clips/not\naudio.wav").replaceWithText ("not samples"));
    const auto notAudio = juce::String ("quenvar-render: clips/not\\naudio.wav is not an audio file that can be read "
                                        "(WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus, MP3, M4A, MP4, MOV, "
                                        "Matroska, WebM, WMA or AAC)");
    const juce::StringArray dupBelow { "S1/take1.wav",
                                       "S2/back\\\\slash.wav",
                                       "S2/new\\nline.wav",
                                       "S2/tab\\tesc\\x1b.wav",
                                       "S2/take1.wav" };
    const auto prefixed = [&dupBelow] (const juce::String& outputFolder)
    {
        juce::StringArray names;

        for (const auto& below : dupBelow)
            names.add (outputFolder + below);

        return names;
    };

    struct Case
    {
        juce::String script;
        juce::StringArray summaryNames; // what each line on standard output starts with
        juce::StringArray errors;
    };
    const Case cases[] = {
        // Named as a folder, with ./, or by an absolute path below where the tool ran.
        { "\"$QUENVAR_RENDER\" --output-dir out ./dup \"$PWD/clips/not\naudio.wav\"", prefixed ("out/"), { notAudio } },
        { "\"$QUENVAR_RENDER\" --analyse dup \"$PWD/clips/not\naudio.wav\"",
          prefixed ("dup/"),
          { notAudio, "quenvar-render: not analysed (1 of 6): clips/not\\naudio.wav" } },
        { "\"$QUENVAR_RENDER\" \"$PWD/dup/S1/take1.wav\" single.wav", { "single.wav" }, {} },
        // Outside it, the whole path.
        { "cd dup && \"$QUENVAR_RENDER\" S1/take1.wav ../single.wav", { file ("single.wav").getFullPathName() }, {} },
        // A list cannot keep a tree; the folder given in its place does.
        { "printf 'dup/S1/take1.wav\\0dup/S2/take1.wav\\0' | \"$QUENVAR_RENDER\" --output-dir o --inputs-from - -0",
          {},
          { "quenvar-render: dup/S1/take1.wav and dup/S2/take1.wav would both be written to o/take1.wav (give the "
            "folder dup in their place: a folder given keeps its tree); nothing was rendered" } },
        { "\"$QUENVAR_RENDER\" --output-dir o dup/S1/take1.wav ./dup/S1/take1.wav",
          {},
          { "quenvar-render: dup/S1/take1.wav and dup/S1/take1.wav would both be written to o/take1.wav; nothing was "
            "rendered" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        const auto run = runShell (c.script);
        ASSERT_FALSE (run.timedOut);

        juce::StringArray summaryNames, errors;

        for (const auto& line : juce::StringArray::fromLines (run.out.trimEnd()))
            summaryNames.add (line.upToFirstOccurrenceOf (": ", false, false));

        errors.addLines (run.err.trimEnd());
        errors.removeEmptyStrings();

        for (auto* lines : { &summaryNames, &errors })
            lines->sort (false);

        auto expectedNames = c.summaryNames, expectedErrors = c.errors;
        expectedNames.sort (false);
        expectedErrors.sort (false);
        EXPECT_EQ (summaryNames.joinIntoString ("|"), expectedNames.joinIntoString ("|")) << run.out;
        EXPECT_EQ (errors.joinIntoString ("|"), expectedErrors.joinIntoString ("|")) << run.err;
    }
}

// What a second run would change: each file's inode and modification time.
juce::StringArray stampsBelow (const juce::File& root)
{
    juce::StringArray stamps;

    for (const auto& entry :
         juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        struct stat status
        {
        };
        EXPECT_EQ (stat (entry.getFile().getFullPathName().toRawUTF8(), &status), 0);
        stamps.add (entry.getFile().getRelativePathFrom (root) + " " + juce::String (status.st_ino) + " " +
                    juce::String (status.st_mtim.tv_sec) + "." + juce::String (status.st_mtim.tv_nsec));
    }

    stamps.sort (false);
    return stamps;
}

TEST_F (BatchInputs, SkipExistingLeavesWhatIsWrittenAloneAndRendersOnlyWhatIsMissing)
{
    for (const auto* path : { "coll/A/take1.wav", "coll/B/take1.wav", "coll/B/take2.wav" })
        writeInput (path);

    const auto batch = [this] (bool skipExisting)
    {
        juce::StringArray arguments { "--output-dir",
                                      file ("out").getFullPathName(),
                                      "--meters",
                                      file ("meters").getFullPathName(),
                                      "--report",
                                      file ("reports").getFullPathName(),
                                      file ("coll").getFullPathName() };

        if (skipExisting)
            arguments.add ("--skip-existing");

        return runTool (arguments);
    };

    // Every file the batch writes, with its stamp.
    const auto stampsOfWritten = [this]
    {
        juce::StringArray all;

        for (const auto* root : { "out", "meters", "reports" })
            for (const auto& stamp : stampsBelow (file (root)))
                all.add (juce::String (root) + "/" + stamp);

        return all;
    };

    ASSERT_EQ (batch (false).exitCode, 0);
    const auto first = stampsOfWritten();
    ASSERT_EQ (first.size(), 9); // three outputs, three meters, three reports

    // An interrupted batch, as it leaves things: one output missing, its meters and report there.
    ASSERT_TRUE (file ("out/B/take1.wav").deleteFile());
    const auto resumed = batch (true);
    EXPECT_EQ (resumed.exitCode, 0) << resumed.err;
    EXPECT_TRUE (resumed.out.contains ("skipped 2 of 3 files, whose outputs exist (--skip-existing)")) << resumed.out;
    const auto complete = stampsOfWritten();
    ASSERT_EQ (complete.size(), first.size());

    for (int i = 0; i < complete.size(); ++i)
        EXPECT_EQ (complete[i] == first[i], ! complete[i].contains ("/B/take1.")) << complete[i];

    // Everything there: a run that writes nothing. Without the option, all is written again.
    const auto again = batch (true);
    EXPECT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (again.out.contains ("skipped 3 of 3 files")) << again.out;
    EXPECT_EQ (stampsOfWritten(), complete);

    ASSERT_EQ (batch (false).exitCode, 0);
    const auto rewritten = stampsOfWritten();
    ASSERT_EQ (rewritten.size(), complete.size());

    for (int i = 0; i < rewritten.size(); ++i)
        EXPECT_NE (rewritten[i], complete[i]);

    // One file: OUTPUT left as it is when it exists, written when it does not.
    const auto single = [this] (const juce::String& output)
    {
        return runTool (
            { file ("coll/A/take1.wav").getFullPathName(), file (output).getFullPathName(), "--skip-existing" });
    };
    const auto stampBefore = stampsBelow (file ("out/A"));
    const auto skippedOne = single ("out/A/take1.wav");
    EXPECT_EQ (skippedOne.exitCode, 0) << skippedOne.err;
    EXPECT_EQ (skippedOne.out.trim(),
               file ("out/A/take1.wav").getFullPathName() + ": exists; skipped (--skip-existing)");
    EXPECT_EQ (stampsBelow (file ("out/A")), stampBefore);
    EXPECT_EQ (single ("out/A/new.wav").exitCode, 0);
    EXPECT_TRUE (file ("out/A/new.wav").existsAsFile());
}
} // namespace

namespace
{
// The usage text answers to -h as to --help, and fits a terminal of 80 columns.
TEST_F (RenderTool, HelpAnswersToHAndFitsEightyColumns)
{
    const auto longForm = runTool ({ "--help" });
    const auto shortForm = runTool ({ "-h" });
    ASSERT_EQ (longForm.exitCode, 0) << longForm.err;
    ASSERT_EQ (shortForm.exitCode, 0) << shortForm.err;
    EXPECT_EQ (shortForm.out, longForm.out);

    juce::StringArray lines;
    lines.addLines (longForm.out);
    EXPECT_GT (lines.size(), 40);

    for (const auto& line : lines)
        EXPECT_LE (line.length(), 80) << line;

    EXPECT_TRUE (longForm.out.contains ("--quiet            no progress bar and no summary (warnings stay)"));
}
} // namespace
