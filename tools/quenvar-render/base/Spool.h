#pragma once

#include "base/Failure.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace quenvar::render
{
// Records of one kind kept in a hidden temporary file (in TMPDIR, or beside a given file) until
// they are read back in order or from the last, so that what a render keeps block by block
// takes no memory however long the file is. The file goes with the spool.
template <typename Record>
class Spool
{
    static_assert (std::is_trivially_copyable_v<Record>);

public:
    Spool() = default;

    explicit Spool (const juce::File& beside) : file (beside, juce::TemporaryFile::useHiddenFile)
    {
    }

    void add (const Record& record)
    {
        if (writer == nullptr)
            writer = std::make_unique<juce::FileOutputStream> (file.getFile());

        writer->write (&record, sizeof (Record));
    }

    // Forgets the records added so far.
    void clear()
    {
        if (writer != nullptr)
        {
            writer->setPosition (0);
            writer->truncate();
        }
    }

    // Reads the records back from the first, in the order they were added.
    class Reader
    {
    public:
        explicit Reader (Spool& spool)
        {
            if (! spool.flush())
                return;

            // A file stream reads with a call to the system each time; the records are small.
            reader = std::make_unique<juce::BufferedInputStream> (new juce::FileInputStream (spool.file.getFile()),
                                                                  1 << 16,
                                                                  true);
        }

        std::optional<Record> next()
        {
            Record record;

            if (reader == nullptr || reader->read (&record, sizeof (Record)) != static_cast<int> (sizeof (Record)))
                return std::nullopt;

            return record;
        }

    private:
        std::unique_ptr<juce::BufferedInputStream> reader;
    };

    // Reads the records back from the last added to the first, in runs of recordsPerRead.
    class BackwardReader
    {
    public:
        explicit BackwardReader (Spool& spool)
        {
            if (! spool.flush())
                return;

            reader = std::make_unique<juce::FileInputStream> (spool.file.getFile());
            recordsBefore = reader->getTotalLength() / static_cast<juce::int64> (sizeof (Record));
        }

        std::optional<Record> next()
        {
            if (used == 0 && ! refill())
                return std::nullopt;

            return run[--used];
        }

    private:
        static constexpr juce::int64 recordsPerRead = 4096;

        bool refill()
        {
            const auto count = std::min (recordsPerRead, recordsBefore);

            if (count == 0)
                return false;

            recordsBefore -= count;
            run.resize (static_cast<size_t> (count));
            const auto bytes = static_cast<int> (run.size() * sizeof (Record));

            if (! reader->setPosition (recordsBefore * static_cast<juce::int64> (sizeof (Record))) ||
                reader->read (run.data(), bytes) != bytes)
                throw Failure { "cannot read back the temporary file " + reader->getFile().getFullPathName() };

            used = run.size();
            return true;
        }

        std::unique_ptr<juce::FileInputStream> reader;
        juce::int64 recordsBefore = 0; // in the file, before the run read last
        std::vector<Record> run;
        size_t used = 0; // how many of the run are still to give, the last of them next
    };

private:
    // Puts what was added into the file; false when nothing was.
    bool flush()
    {
        if (writer == nullptr)
            return false;

        writer->flush();

        if (writer->getStatus().failed())
            throw Failure { "cannot write the temporary file " + file.getFile().getFullPathName() + ": " +
                            writer->getStatus().getErrorMessage() };

        return true;
    }

    juce::TemporaryFile file { ".quenvar-spool", juce::TemporaryFile::useHiddenFile };
    std::unique_ptr<juce::FileOutputStream> writer;
};

} // namespace quenvar::render
