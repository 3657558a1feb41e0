#include "command-line/Presets.h"

#include "base/PrintedFigures.h"
#include "dsp/Normalisation.h"

namespace quenvar::render
{
// Chosen on two talkers 18 dB apart taking turns, with breaths and room noise; docs/presets.md
// has the measure and the figures.
constexpr RideSetting speechRide { -22.0f, -18.0f, 1.0f, 20.0f, -50.0f, 400.0f };
constexpr RideSetting vocalRide { -20.0f, -14.0f, 5.0f, 6.0f, -50.0f, 800.0f };

const std::array<Preset, 4> presets { {
    { "speech", "dialogue and spoken word: the ride only", speechRide, {}, {} },
    { "podcast", "speech, delivered at -16 LUFS and -1 dBTP", speechRide, -16.0, -1.0 },
    { "broadcast", "speech, delivered at -23 LUFS and -1 dBTP (EBU R128)", speechRide, -23.0, -1.0 },
    { "music", "a gentle ride for vocals in a mix", vocalRide, {}, {} },
} };

std::vector<ParameterSetting> RideSetting::parameterSettings() const
{
    const float values[] = { minDb, maxDb, speedSeconds, rangeDb, holdDb, windowMilliseconds };
    static_assert (std::size (values) == floatParameters.size());
    std::vector<ParameterSetting> settings;

    for (size_t i = 0; i < floatParameters.size(); ++i)
        settings.push_back ({ &floatParameters[i], values[i] });

    return settings;
}

const Preset* findPreset (const juce::String& name)
{
    // Hosts show the factory presets capitalised ("Podcast"): either spelling finds one.
    for (const auto& preset : presets)
        if (name.equalsIgnoreCase (preset.name))
            return &preset;

    return nullptr;
}

juce::String presetNames()
{
    juce::StringArray names;

    for (const auto& preset : presets)
        names.add (preset.name);

    return names.joinIntoString (", ");
}

void applyPreset (const Preset& preset, RenderOptions& options)
{
    // The settings are applied in order, the last one given winning: the preset's go first.
    auto settings = preset.ride.parameterSettings();
    settings.insert (settings.end(), options.parameters.begin(), options.parameters.end());
    options.parameters = std::move (settings);

    if (! options.loudnessTargetLufs.has_value())
        options.loudnessTargetLufs = preset.loudnessTargetLufs;

    if (! options.truePeakLimitDbtp.has_value())
        options.truePeakLimitDbtp = preset.truePeakLimitDbtp;

    if (! options.lookAhead.has_value())
        options.lookAhead = true;
}

juce::String describePresets()
{
    // The values stand further in than the use above them: help2man runs lines of one indent
    // into one paragraph of the manual page, and gives these a paragraph of their own.
    const auto valuesIndent = juce::String().paddedRight (' ', 15);
    juce::String text;

    for (const auto& preset : presets)
    {
        text << "  " << juce::String (preset.name).paddedRight (' ', 11) << preset.use << "\n" << valuesIndent;

        for (const auto& setting : preset.ride.parameterSettings())
            text << "--" << setting.info->id << " " << numberText (setting.value)
                 << (setting.info == &floatParameters.back() ? "\n" : " ");

        if (preset.loudnessTargetLufs.has_value())
            text << valuesIndent << "--loudness-target " << numberText (*preset.loudnessTargetLufs)
                 << " --true-peak-limit " << numberText (preset.truePeakLimitDbtp.value_or (defaultTruePeakLimitDbtp))
                 << "\n";
    }

    return text;
}

} // namespace quenvar::render
