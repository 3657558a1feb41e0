#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quenvar::render
{
// Where a file the tool writes ends up, as its name points: the one rule for the audio, the
// meters, the plot, the report and the state. A regular file or a new name is written into a
// hidden temporary beside it and renamed over it once complete, so that it only ever appears
// whole; a symbolic link is followed and its target replaced that way, the link kept; a
// character device, a named pipe or a socket cannot be replaced and is streamed into, as
// standard output is.
struct OutputTarget
{
    enum class Kind
    {
        file,          // replaced by a rename
        stream,        // a device, a pipe or a socket
        standardOutput // standardOutputName(), or a name that is standard output's
    };

    Kind kind = Kind::file;
    juce::File named; // as the command line gave it
    juce::File file;  // what is written: the link's target, the device, the pipe

    bool streams() const
    {
        return kind != Kind::file;
    }

    // For messages: "standard output", or the name given.
    juce::String describe() const;
};

// What "-" stands for where a file option takes standard output.
juce::File standardOutputName();

// Throws Failure when the name cannot be written through: a folder, a block device, a missing
// folder, a loop of links.
OutputTarget findOutputTarget (const juce::File& named);

// Plain writes to a descriptor; seeking only where it is a file after all.
class DescriptorOutputStream : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptorToWrite);

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* data, size_t numBytes) override;

private:
    int descriptor;
    juce::int64 position = 0;
};

// A stream target opened for writing, closed when this is destroyed (standard output stays
// open). A named pipe is waited on until it has a reader, or until an interruption.
class StreamedOutput
{
public:
    explicit StreamedOutput (const OutputTarget& target); // throws Failure
    ~StreamedOutput();

    StreamedOutput (const StreamedOutput&) = delete;
    StreamedOutput& operator= (const StreamedOutput&) = delete;

    int descriptor() const
    {
        return fd;
    }

    const OutputTarget& target() const
    {
        return where;
    }

private:
    OutputTarget where;
    int fd = -1;
};

// A file written whole to its target, whatever its kind: into a temporary that commit() renames
// over it, or straight into a stream. Destroyed without commit(), it leaves a file target as it
// was. Both throw Failure.
class OutputFile
{
public:
    explicit OutputFile (const juce::File& named);
    ~OutputFile();

    juce::OutputStream& stream()
    {
        return *output;
    }

    void commit();

private:
    OutputTarget target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<StreamedOutput> streamed;
    std::unique_ptr<juce::OutputStream> output;
};

// Whether a name holds a file already: a regular file, or a link to one (not a stream, nor a
// name yet to be written). Files written through OutputFile appear only whole, so such a file
// is a finished one.
bool holdsWrittenFile (const juce::File& named);

// The bytes as the whole file named, through OutputFile.
juce::Result writeOutputFile (const juce::File& named, const void* data, size_t numBytes);

} // namespace quenvar::render
