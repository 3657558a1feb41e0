#pragma once

#include "base/Failure.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace quenvar::render
{
// Records of one kind kept in a hidden temporary file (in TMPDIR) until they are read back in
// order, so that what a render keeps block by block takes no memory however long the file is.
// The file goes with the spool.
template <typename Record>
class Spool
{
    static_assert (std::is_trivially_copyable_v<Record>);

public:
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
            if (spool.writer == nullptr)
                return;

            spool.writer->flush();

            if (spool.writer->getStatus().failed())
                throw Failure { "cannot keep the meters in " + spool.file.getFile().getFullPathName() + ": " +
                                spool.writer->getStatus().getErrorMessage() };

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

private:
    juce::TemporaryFile file { ".quenvar-spool", juce::TemporaryFile::useHiddenFile };
    std::unique_ptr<juce::FileOutputStream> writer;
};

} // namespace quenvar::render
