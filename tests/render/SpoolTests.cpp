// The records a render keeps on disk: read back in order, or from the last, in runs.
#include "base/Spool.h"

#include <gtest/gtest.h>

namespace
{
using quenvar::render::Spool;

struct Numbered
{
    int index;
    float value;
};

// More records than three runs of a backward read hold, and not a whole number of runs.
constexpr int recordCount = 3 * 4096 + 123;

void addNumbered (Spool<Numbered>& spool)
{
    for (int i = 0; i < recordCount; ++i)
        spool.add ({ i, 0.5f * static_cast<float> (i) });
}
} // namespace

TEST (Spool, ReadsItsRecordsBackFromTheLastAcrossRuns)
{
    Spool<Numbered> spool;
    addNumbered (spool);
    Spool<Numbered>::BackwardReader records (spool);

    for (int i = recordCount - 1; i >= 0; --i)
    {
        const auto record = records.next();
        ASSERT_TRUE (record.has_value()) << "ended " << i + 1 << " records early";
        ASSERT_EQ (record->index, i);
        ASSERT_EQ (record->value, 0.5f * static_cast<float> (i));
    }

    EXPECT_FALSE (records.next().has_value());
}

TEST (Spool, ReadsAsOftenAsAskedEitherWayAndNothingOfAnEmptyOne)
{
    Spool<Numbered> spool;
    EXPECT_FALSE (Spool<Numbered>::Reader (spool).next().has_value());
    EXPECT_FALSE (Spool<Numbered>::BackwardReader (spool).next().has_value());

    addNumbered (spool);

    for (int pass = 0; pass < 2; ++pass)
    {
        Spool<Numbered>::Reader forwards (spool);
        Spool<Numbered>::BackwardReader backwards (spool);
        int read = 0;

        for (auto first = forwards.next(), last = backwards.next(); first.has_value() && last.has_value();
             first = forwards.next(), last = backwards.next(), ++read)
            ASSERT_EQ (first->index + last->index, recordCount - 1) << "at record " << read << ", pass " << pass;

        EXPECT_EQ (read, recordCount);
    }
}

// A spool made beside a file keeps its records in a hidden file in that file's folder, and
// takes it away with it.
TEST (Spool, KeepsItsFileBesideTheOneGivenUntilItGoes)
{
    const auto folder = juce::File::createTempFile ("spool-test");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    {
        Spool<Numbered> spool (folder.getChildFile ("out.spool"));
        addNumbered (spool);
        Spool<Numbered>::BackwardReader records (spool);
        ASSERT_EQ (records.next()->index, recordCount - 1);
        const auto kept = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (kept[0].getFileName().startsWith (".out")) << kept[0].getFileName();
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    folder.deleteRecursively();
}
