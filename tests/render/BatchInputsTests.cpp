// quenvar-render in batch mode taking its inputs from lists and folders, and starting again
// where an earlier batch stopped.
#include "rigs/RenderToolRig.h"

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
                                    juce::CharPointer_UTF8 ("\xc3\x9c" "bung \xc3\xa9t\xc3\xa9.wav"),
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
    ASSERT_TRUE (file ("line-list").replaceWithText (file ("in/" + names[0]).getFullPathName() + "\n\n" +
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
        juce::StringArray arguments { "--quiet", "--output-dir", file ("out").getFullPathName(), "--inputs-from",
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
