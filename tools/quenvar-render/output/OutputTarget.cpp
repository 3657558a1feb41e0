/*
 * Finds out what an output name leads to and writes there. findOutputTarget follows symbolic links
 * by hand and sorts the end of the path into a file, a stream or standard output. StreamedOutput
 * owns the descriptor of a stream, and DescriptorOutputStream writes through it. OutputFile joins
 * the two cases behind one checked stream: a file is written to a temporary and takes its final
 * name only in commit(), while a stream receives its bytes as they are written.
 */
#include "output/OutputTarget.h"

#include "base/DescriptorWrite.h"
#include "base/Failure.h"
#include "base/Interrupt.h"
#include "base/PrintedNames.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace quenvar::render
{
namespace
{
    // As the kernel's own limit on links followed in one path.
    constexpr int mostLinksFollowed = 40;

    juce::String reasonOf (int error)
    {
        return juce::String (std::strerror (error)).toLowerCase();
    }

    juce::File linkedTarget (const juce::File& link)
    {
        // readlink adds no terminating zero, so the length it returns marks the end of the text.
        char text[4096];
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text) - 1);

        if (length < 0)
            throw Failure { "cannot follow the symbolic link " + printedName (link) + ": " + reasonOf (errno) };

        // A relative link is relative to the folder holding it.
        return link.getParentDirectory().getChildFile (juce::String::fromUTF8 (text, static_cast<int> (length)));
    }

    // A named pipe opens for writing only once it has a reader: looked for without blocking,
    // so that an interruption ends the wait.
    int openPipeWhenRead (const juce::File& pipe)
    {
        for (;;)
        {
            const auto fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            // Blocking is restored once the pipe is open, so that a write into a full pipe waits
            // instead of failing.
            if (fd >= 0)
            {
                ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }

            // ENXIO means that the pipe has no reader yet. Any other error but an interrupted call
            // is left in errno for the constructor to report.
            if (errno != ENXIO && errno != EINTR)
                return -1;

            throwIfInterrupted();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    int connectToSocket (const juce::File& socketFile)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = socketFile.getFullPathName().toStdString();

        // The path must leave room for its terminating zero. Setting errno lets the caller report
        // this like a failed system call.
        if (path.size() >= sizeof (address.sun_path))
        {
            errno = ENAMETOOLONG;
            return -1;
        }

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            // Kept aside because close() may overwrite the error that connect() left.
            const auto error = errno;
            ::close (fd);
            errno = error;
            return -1;
        }

        return fd;
    }
} // namespace

juce::String OutputTarget::describe() const
{
    // Messages show the name as the user gave it, not the path its links lead to.
    return kind == Kind::standardOutput ? juce::String ("standard output") : printedName (named);
}

juce::File standardOutputName()
{
    return juce::File ("/dev/stdout");
}

OutputTarget findOutputTarget (const juce::File& named)
{
    // Compared before any link is followed, as /dev/stdout is itself a symbolic link on Linux.
    if (named == standardOutputName())
        return { OutputTarget::Kind::standardOutput, named, named };

    auto path = named;

    for (int linksFollowed = 0;; ++linksFollowed)
    {
        struct stat status
        {
        };

        // lstat looks at a link itself, where stat would look through it and fail on a dangling
        // one.
        if (::lstat (path.getFullPathName().toRawUTF8(), &status) != 0)
        {
            // A new name, or the target a dangling link names: made in its folder.
            if (! path.getParentDirectory().isDirectory())
                throw Failure { "the folder " + printedName (path.getParentDirectory()) + " (for " +
                                printedName (named) + ") does not exist" };

            return { OutputTarget::Kind::file, named, path };
        }

        if (S_ISLNK (status.st_mode))
        {
            // Forty links are followed; a forty-first is taken for a loop.
            if (linksFollowed == mostLinksFollowed)
                throw Failure { printedName (named) + " is a loop of symbolic links" };

            path = linkedTarget (path);
            continue;
        }

        // The target keeps the resolved path, so that replacing the file leaves the links to it in
        // place.
        if (S_ISREG (status.st_mode))
            return { OutputTarget::Kind::file, named, path };

        if (S_ISCHR (status.st_mode) || S_ISFIFO (status.st_mode) || S_ISSOCK (status.st_mode))
            return { OutputTarget::Kind::stream, named, path };

        if (S_ISDIR (status.st_mode))
            throw Failure { printedName (named) + " is a folder" };

        throw Failure { printedName (named) + " is a block device; refusing to write into it" };
    }
}

// Borrows the descriptor: whoever opened it must keep it open while this stream is in use.
DescriptorOutputStream::DescriptorOutputStream (int descriptorToWrite) : descriptor (descriptorToWrite)
{
}

// Nothing to do, as write() passes its data on at once and keeps none back.
void DescriptorOutputStream::flush()
{
}

bool DescriptorOutputStream::setPosition (juce::int64 newPosition)
{
    // On a pipe or a socket lseek fails, so this returns false and the position stays as it was.
    if (::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) != newPosition)
        return false;

    position = newPosition;
    return true;
}

juce::int64 DescriptorOutputStream::getPosition()
{
    return position;
}

bool DescriptorOutputStream::write (const void* data, size_t numBytes)
{
    if (! writeToDescriptor (descriptor, static_cast<const char*> (data), numBytes))
        return false;

    // Counted only when the whole block went through; after a failure the position does not
    // include any part that was written.
    position += static_cast<juce::int64> (numBytes);
    return true;
}

StreamedOutput::StreamedOutput (const OutputTarget& target) : where (target)
{
    // Already open, and used as it is; the destructor leaves it open too.
    if (target.kind == OutputTarget::Kind::standardOutput)
    {
        fd = STDOUT_FILENO;
        return;
    }

    struct stat status
    {
    };
    const auto& file = target.file;
    const auto found = ::stat (file.getFullPathName().toRawUTF8(), &status) == 0;

    // Pipes and sockets need their own way in: a plain open would block on a pipe without a
    // reader, and it fails on a socket. The open for devices has no O_CREAT, so a target that has
    // vanished is an error and not a new file.
    if (found && S_ISFIFO (status.st_mode))
        fd = openPipeWhenRead (file);
    else if (found && S_ISSOCK (status.st_mode))
        fd = connectToSocket (file);
    else
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        throw Failure { "cannot write into " + target.describe() + ": " + reasonOf (errno) };
}

StreamedOutput::~StreamedOutput()
{
    if (fd >= 0 && where.kind != OutputTarget::Kind::standardOutput)
        ::close (fd);
}

namespace
{
    // A stream that remembers whether every write went through, which OutputStream's
    // operators do not say.
    class CheckedStream : public juce::OutputStream
    {
    public:
        explicit CheckedStream (std::unique_ptr<juce::OutputStream> streamToWrite) : inner (std::move (streamToWrite))
        {
        }

        void flush() override
        {
            // A file stream holds data in a buffer, so a full disk may show only when it is
            // flushed.
            inner->flush();

            // A file's stream reports its failed writes in its status.
            if (auto* file = dynamic_cast<juce::FileOutputStream*> (inner.get()); file != nullptr)
                allWritten = allWritten && file->getStatus().wasOk();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            return inner->setPosition (newPosition);
        }

        juce::int64 getPosition() override
        {
            return inner->getPosition();
        }

        bool write (const void* data, size_t numBytes) override
        {
            const auto written = inner->write (data, numBytes);
            // One failed write settles the result for good, even if later ones succeed.
            allWritten = allWritten && written;
            return written;
        }

        bool wroteAll() const
        {
            return allWritten;
        }

    private:
        std::unique_ptr<juce::OutputStream> inner;
        bool allWritten = true;
    };
} // namespace

OutputFile::OutputFile (const juce::File& named) : target (findOutputTarget (named))
{
    std::unique_ptr<juce::OutputStream> inner;

    if (target.streams())
    {
        // The stream made next holds only the descriptor's number, so streamed is kept as a member
        // to hold it open.
        streamed = std::make_unique<StreamedOutput> (target);
        inner = std::make_unique<DescriptorOutputStream> (streamed->descriptor());
    }
    else
    {
        // In the target's own folder, so that commit() can put it in place by renaming.
        temporary = std::make_unique<juce::TemporaryFile> (target.file, juce::TemporaryFile::useHiddenFile);
        auto file = temporary->getFile().createOutputStream();

        if (file == nullptr)
            throw Failure { "cannot write in the folder " + printedName (target.file.getParentDirectory()) };

        inner = std::move (file);
    }

    output = std::make_unique<CheckedStream> (std::move (inner));
}

// Without a commit() the temporary is deleted and a file target stays as it was. What has gone
// into a stream cannot be taken back.
OutputFile::~OutputFile() = default;

void OutputFile::commit()
{
    // Flushed before the result is read, since the last buffered bytes may fail only now. The cast
    // holds because the constructor always puts a CheckedStream here. The stream is gone
    // afterwards, so commit() can be called only once.
    output->flush();
    const auto wroteAll = static_cast<CheckedStream&> (*output).wroteAll();
    output.reset(); // closes the file before it is renamed

    if (! wroteAll)
        throw Failure { "cannot write " + target.describe() +
                        (target.streams() ? " (was it closed?)" : " (is the disk full?)") };

    // A stream has no temporary, so for it there is nothing left to do.
    if (temporary != nullptr && ! temporary->overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + target.describe() };
}

bool holdsWrittenFile (const juce::File& named)
{
    std::error_code error;
    // Follows links. The overload with an error code does not throw for a missing or unreachable
    // path; it returns false.
    return std::filesystem::is_regular_file (named.getFullPathName().toStdString(), error);
}

juce::Result writeOutputFile (const juce::File& named, const void* data, size_t numBytes)
{
    try
    {
        OutputFile file (named);
        // The result of write() is not needed here: the checked stream remembers a failure and
        // commit() throws it.
        file.stream().write (data, numBytes);
        file.commit();
        return juce::Result::ok();
    }
    catch (const Failure& failure)
    {
        return juce::Result::fail (failure.message);
    }
}

} // namespace quenvar::render
