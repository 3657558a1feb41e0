#pragma once

// The fuzzers' seed corpora in tests/fuzz: real saved states, and the blocks with which the
// fuzzers found faults, kept as regression inputs.

#include <juce_core/juce_core.h>

#include <array>

namespace quenvar::test
{
// Plug-in blocks that once broke a restore: JUCE's XML reader read past an entity it expanded,
// and a restore kept an element that the next save wrote as a lone byte no reader takes. The
// same files are in the state fuzzer's corpus (corpus/) and the host-state fuzzer's (host-corpus/).
inline constexpr std::array<const char*, 2> stateFindings { "state-entity-overread.bin",
                                                            "state-unreadable-after-restore.bin" };

// A file of a corpus folder ("corpus", "host-corpus"); empty when it cannot be read.
inline juce::MemoryBlock corpusFile (const char* folder, const char* name)
{
    juce::MemoryBlock bytes;
    juce::File (QUENVAR_FUZZ_DIR).getChildFile (folder).getChildFile (name).loadFileAsData (bytes);
    return bytes;
}
} // namespace quenvar::test
