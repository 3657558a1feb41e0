/*
 * Translates AudioMetadata to and from the names that RIFF INFO fields, libavformat and Vorbis
 * comments use, and records the levelling in a bext coding history. Two tables pair each tag or
 * broadcast field with its names, and the converters loop over them. vorbisComments and
 * fromVorbisComments are a pair: what one writes the other must parse, so their key names and time
 * format have to change together. Cue points travel as numbered chapters at millisecond
 * resolution, without their lengths or original identifiers.
 */
#include "metadata/Metadata.h"

#include "metadata/ContainerFiles.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quenvar::render
{
namespace
{
    // Each tag's name in every container; ffmpeg and most taggers use the same ones.
    struct TagNames
    {
        Tag tag;
        const char* riffInfo;
        // Has to be upper case: fromVorbisComments compares it with an upper-cased name.
        const char* vorbis;
        const char* juceOgg;
        const char* plain; // libavformat's name
    };

    // The order of the rows is the order in which plainTags and vorbisComments write the tags.
    const TagNames tagNames[] = {
        { Tag::title, juce::WavAudioFormat::riffInfoTitle, "TITLE", "id3title", "title" },
        { Tag::artist, juce::WavAudioFormat::riffInfoArtist, "ARTIST", "id3artist", "artist" },
        { Tag::album, juce::WavAudioFormat::riffInfoProductName, "ALBUM", "id3album", "album" },
        { Tag::comment, juce::WavAudioFormat::riffInfoComment2, "COMMENT", "id3comment", "comment" },
        { Tag::date, juce::WavAudioFormat::riffInfoDateCreated, "DATE", "id3date", "date" },
    };

    // The bext text fields, with JUCE's metadataValues key and the Vorbis comment name ffmpeg uses.
    struct BroadcastField
    {
        // A pointer to member lets the same row serve for reading the field in vorbisComments and
        // for setting it in fromVorbisComments.
        juce::String BroadcastInfo::*member;
        const char* juceKey;
        const char* vorbis;
    };

    const BroadcastField broadcastFields[] = {
        { &BroadcastInfo::description, juce::WavAudioFormat::bwavDescription, "DESCRIPTION" },
        { &BroadcastInfo::originator, juce::WavAudioFormat::bwavOriginator, "ORIGINATOR" },
        { &BroadcastInfo::originatorReference, juce::WavAudioFormat::bwavOriginatorRef, "ORIGINATOR_REFERENCE" },
        { &BroadcastInfo::originationDate, juce::WavAudioFormat::bwavOriginationDate, "ORIGINATION_DATE" },
        { &BroadcastInfo::originationTime, juce::WavAudioFormat::bwavOriginationTime, "ORIGINATION_TIME" },
        { &BroadcastInfo::codingHistory, juce::WavAudioFormat::bwavCodingHistory, "CODING_HISTORY" },
    };

    // Kept out of the table above because the time reference is a number, not one of the text
    // members.
    const char* const timeReferenceComment = "TIME_REFERENCE";
    const char* const chapterComment = "CHAPTER";

    bool isWholeNumber (const juce::String& text)
    {
        const auto digits = text.trim();
        // containsOnly is true of an empty string, hence the separate test. A sign or a decimal
        // point makes the answer false.
        return digits.isNotEmpty() && digits.containsOnly ("0123456789");
    }

    // "hh:mm:ss.mmm", the form of CHAPTERnnn comments.
    juce::String chapterTime (juce::int64 positionSamples, double sampleRateHz)
    {
        // Rounded once, to whole milliseconds, before the split, so that a carry reaches the
        // seconds and minutes: 59.9996 s becomes 00:01:00.000. At 48000 Hz, sample 176455200 is
        // 3676150 ms, which gives 01:01:16.150. The rate is the divisor and must be above zero.
        const auto totalMilliseconds =
            static_cast<juce::int64> (std::llround (static_cast<double> (positionSamples) * 1000.0 / sampleRateHz));
        const auto milliseconds = totalMilliseconds % 1000;
        const auto totalSeconds = totalMilliseconds / 1000;
        return juce::String (totalSeconds / 3600).paddedLeft ('0', 2) + ":" +
               juce::String ((totalSeconds / 60) % 60).paddedLeft ('0', 2) + ":" +
               juce::String (totalSeconds % 60).paddedLeft ('0', 2) + "." +
               juce::String (milliseconds).paddedLeft ('0', 3);
    }

    std::optional<juce::int64> parseChapterTime (const juce::String& text, double sampleRateHz)
    {
        const auto parts = juce::StringArray::fromTokens (text.trim(), ":", "");

        // Only the seconds may have a fraction. Minutes and seconds are not held under 60:
        // 00:90:00 is taken as 5400 s.
        if (parts.size() != 3 || ! isWholeNumber (parts[0]) || ! isWholeNumber (parts[1]) ||
            ! parts[2].trim().containsOnly ("0123456789.") || parts[2].trim().isEmpty())
            return std::nullopt;

        const auto seconds =
            parts[0].getDoubleValue() * 3600.0 + parts[1].getDoubleValue() * 60.0 + parts[2].getDoubleValue();
        // At 44100 Hz, "00:01:02.500" is 62.5 s, or sample 2756250.
        return static_cast<juce::int64> (std::llround (seconds * sampleRateHz));
    }

    // CHAPTER001 -> (1, ""), CHAPTER001NAME -> (1, "NAME").
    std::optional<std::pair<int, juce::String>> chapterKey (const juce::String& upperName)
    {
        if (! upperName.startsWith (chapterComment))
            return std::nullopt;

        const auto rest = upperName.substring (juce::String (chapterComment).length());
        const auto digits = rest.initialSectionContainingOnly ("0123456789");

        // At most four digits, so the number stays within 9999. A name such as CHAPTERS, with no
        // digit after the prefix, is not a chapter either.
        if (digits.isEmpty() || digits.length() > 4)
            return std::nullopt;

        return std::make_pair (digits.getIntValue(), rest.substring (digits.length()));
    }
} // namespace

// A 24-bit stereo output at 48000 Hz with codec "PCM" starts "A=PCM,F=48000,W=24,M=stereo,T=". The
// W field is left out where bitsPerSample is zero.
juce::String codingHistoryLine (const OutputDescription& output, const juce::String& settingsText)
{
    // Commas separate the line's fields, so the settings list uses semicolons.
    return "A=" + output.codec + ",F=" + juce::String (juce::roundToInt (output.sampleRateHz)) +
           (output.bitsPerSample > 0 ? ",W=" + juce::String (output.bitsPerSample) : juce::String()) + ",M=" +
           (output.numChannels == 1   ? "mono"
            : output.numChannels == 2 ? "stereo"
                                      : "multi") +
           ",T=levelled by Quenvar (quenvar-render" + (output.floatingPoint ? ", float" : "") +
           "): " + settingsText.replace (",", ";") + "\r\n";
}

AudioMetadata withLevellingRecorded (AudioMetadata metadata, const OutputDescription& output)
{
    if (metadata.broadcast && metadata.levelledWith.isNotEmpty())
    {
        auto& history = metadata.broadcast->codingHistory;

        // A history that lacks its final line break gets one, so the new entry starts on its own
        // line. Each call appends another entry, so this should run once per output.
        if (history.isNotEmpty() && ! history.endsWith ("\n"))
            history << "\r\n";

        history << codingHistoryLine (output, metadata.levelledWith);
    }

    return metadata;
}

std::array<juce::String, numTags> tagsOfRiffInfo (const std::vector<std::pair<juce::String, juce::String>>& fields)
{
    AudioMetadata metadata;

    // Fields whose ID is in no row are dropped, and where an ID repeats, the last one wins.
    for (const auto& [id, text] : fields)
        for (const auto& names : tagNames)
            if (id == names.riffInfo)
                metadata[names.tag] = text;

    return metadata.tags;
}

std::vector<std::pair<juce::String, juce::String>> plainTags (const AudioMetadata& metadata)
{
    std::vector<std::pair<juce::String, juce::String>> tags;

    for (const auto& names : tagNames)
        if (metadata[names.tag].isNotEmpty())
            tags.emplace_back (names.plain, metadata[names.tag]);

    return tags;
}

std::vector<std::pair<juce::String, juce::String>> vorbisComments (const AudioMetadata& metadata, double sampleRateHz)
{
    std::vector<std::pair<juce::String, juce::String>> comments;

    for (const auto& names : tagNames)
        if (metadata[names.tag].isNotEmpty())
            comments.emplace_back (names.vorbis, metadata[names.tag]);

    if (metadata.broadcast)
    {
        for (const auto& field : broadcastFields)
            if (const auto& value = (*metadata.broadcast).*(field.member); value.isNotEmpty())
                comments.emplace_back (field.vorbis, value);

        // Written even when zero, so that reading the comments back restores a broadcast whose
        // text fields are all empty.
        comments.emplace_back (timeReferenceComment, juce::String (metadata.broadcast->timeReferenceSamples));
    }

    for (size_t i = 0; i < metadata.cuePoints.size(); ++i)
    {
        const auto& cue = metadata.cuePoints[i];
        // Numbered by place in the list, from CHAPTER001, not by the cue's identifier; reading
        // back makes these numbers the identifiers. The padding is a minimum: the thousandth is
        // CHAPTER1000, still within the four digits chapterKey takes.
        const auto key = chapterComment + juce::String (i + 1).paddedLeft ('0', 3);
        comments.emplace_back (key, chapterTime (cue.positionSamples, sampleRateHz));

        if (cue.label.isNotEmpty())
            comments.emplace_back (key + "NAME", cue.label);
    }

    return comments;
}

AudioMetadata fromVorbisComments (const std::vector<std::pair<juce::String, juce::String>>& comments,
                                  double sampleRateHz)
{
    AudioMetadata metadata;
    // A chapter's name may come before or after its time, so the two are gathered apart and joined
    // by number at the end.
    std::map<int, juce::int64> chapterPositions; // by chapter number, in order
    std::map<int, juce::String> chapterNames;

    // Creates the broadcast on first use, so comments without any of its fields leave it unset.
    auto broadcast = [&metadata]() -> BroadcastInfo&
    {
        if (! metadata.broadcast)
            metadata.broadcast.emplace();

        return *metadata.broadcast;
    };

    for (const auto& [name, value] : comments)
    {
        // Vorbis comment names are case-insensitive, so "title" has to match "TITLE".
        const auto upperName = name.toUpperCase();
        const auto* tag = std::find_if (std::begin (tagNames),
                                        std::end (tagNames),
                                        [&] (const TagNames& names) { return upperName == names.vorbis; });
        const auto* field =
            std::find_if (std::begin (broadcastFields),
                          std::end (broadcastFields),
                          [&] (const BroadcastField& candidate) { return upperName == candidate.vorbis; });

        if (tag != std::end (tagNames))
            metadata[tag->tag] = value;
        else if (field != std::end (broadcastFields))
            broadcast().*(field->member) = value;
        else if (upperName == timeReferenceComment && isWholeNumber (value))
            broadcast().timeReferenceSamples = value.trim().getLargeIntValue();
        else if (const auto chapter = chapterKey (upperName); chapter && sampleRateHz > 0.0)
        {
            // Other suffixes, such as the URL of CHAPTER001URL, are ignored, and a time that does
            // not parse leaves any earlier one for that number in place.
            if (chapter->second == "NAME")
                chapterNames[chapter->first] = value;
            else if (const auto position = parseChapterTime (value, sampleRateHz);
                     position && chapter->second.isEmpty())
                chapterPositions[chapter->first] = *position;
        }
    }

    // Points come out in order of chapter number, whatever the order of the comments. A name
    // without a time makes no point; a time without a name gets an empty label.
    for (const auto& [number, position] : chapterPositions)
        metadata.cuePoints.push_back ({ static_cast<juce::uint32> (number), position, 0, chapterNames[number] });

    return metadata;
}

} // namespace quenvar::render
