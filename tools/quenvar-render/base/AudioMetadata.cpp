/*
 * Compares cue points field by field and gives the metadata its access by tag and its test for
 * emptiness.
 */
#include "base/AudioMetadata.h"

#include <algorithm>

namespace quenvar::render
{
bool CuePoint::operator== (const CuePoint& other) const
{
    return identifier == other.identifier && positionSamples == other.positionSamples &&
           lengthSamples == other.lengthSamples && label == other.label;
}

juce::String& AudioMetadata::operator[] (Tag tag)
{
    return tags[static_cast<size_t> (tag)];
}

const juce::String& AudioMetadata::operator[] (Tag tag) const
{
    return tags[static_cast<size_t> (tag)];
}

bool AudioMetadata::isEmpty() const
{
    // levelledWith does not count here, so metadata that holds nothing but the settings is still
    // empty.
    return ! broadcast && ixml.isEmpty() && cuePoints.empty() &&
           std::all_of (tags.begin(), tags.end(), [] (const juce::String& tag) { return tag.isEmpty(); });
}

} // namespace quenvar::render
