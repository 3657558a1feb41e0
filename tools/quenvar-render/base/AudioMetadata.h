#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

namespace quenvar::render
{
// The descriptive tags that WAV (LIST/INFO), FLAC and Ogg (Vorbis comments) and MP3 (ID3) all hold.
enum class Tag
{
    title,
    artist,
    album,
    comment,
    date
};

inline constexpr int numTags = 5;

// The Broadcast Wave "bext" fields a location recorder or an editor fills in.
struct BroadcastInfo
{
    juce::String description;
    juce::String originator;
    juce::String originatorReference;
    juce::String originationDate;         // yyyy-mm-dd
    juce::String originationTime;         // hh:mm:ss
    juce::int64 timeReferenceSamples = 0; // the first sample's place on the timeline, since midnight
    juce::String codingHistory;           // lines ending in CR LF, one per processing step
};

// More cue points than any real session holds; a reader's count beyond it is damage.
inline constexpr int maximumCuePoints = 10000;

// A marker (lengthSamples 0) or a region, with its label.
struct CuePoint
{
    juce::uint32 identifier = 0;
    juce::int64 positionSamples = 0;
    juce::int64 lengthSamples = 0;
    juce::String label;

    bool operator== (const CuePoint& other) const;
};

// The metadata read from an input, independent of the container it came in.
struct AudioMetadata
{
    std::optional<BroadcastInfo> broadcast;
    juce::String ixml; // the iXML chunk's text, kept verbatim
    std::array<juce::String, numTags> tags;
    std::vector<CuePoint> cuePoints;
    juce::String levelledWith; // the settings, for the coding-history line the output adds

    juce::String& operator[] (Tag tag);
    const juce::String& operator[] (Tag tag) const;
    bool isEmpty() const;
};

} // namespace quenvar::render
