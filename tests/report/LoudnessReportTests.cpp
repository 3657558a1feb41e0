// The loudness report's JSON: every figure under its key, null for those that do not exist, and
// the file replaced whole or not at all.
#include "report/LoudnessReport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Builds the report that the three tests below share. Integrated loudness differs between input,
// output and the figures before encoding (-27.94, -19.4, -19.2), so a figure written under the
// wrong section shows up as a mismatch.
quenvar::render::LoudnessReport exampleReport()
{
    quenvar::render::LoudnessReport report;
    report.inputFile = juce::File ("/audio/talk.wav");
    report.outputFile = juce::File ("/audio/talk-levelled.wav");
    // The braces fill the fields by position: duration, integrated loudness, loudness range, true
    // peak and sample peak inside, RMS outside. The RMS has a third decimal on purpose: -25.123
    // must come out as -25.12.
    report.input = { { 30.0, -27.94, 8.26, -4.21, -4.5 }, -25.123 };
    report.output = { { 30.0, -19.4, 4.0, -1.0, -1.2 }, -18.0 };
    report.clippedSamples = 12;
    report.gain = { -3.9, 9.87, 12.5, 80.25 };
    report.blockSize = 512;
    report.normalisationSettings = quenvar::render::NormalisationSettings { -16.0, -1.0 };
    // Also by position: the gain, whether the true-peak limit bounded it, whether the target was
    // met, and the miss in LU; the last three are passes, encodings and the lowering of the
    // ceiling. Passes (4) and encodings (2) differ so that a swap is caught.
    report.normalisation = quenvar::render::NormalisationResult { 2.5, true, false, 3.4, false, 4, 2, 0.35 };
    report.beforeEncoding = quenvar::render::SignalFigures { { 30.0, -19.2, 4.0, -1.3, -1.5 }, -17.8 };
    return report;
}

TEST (Report, HoldsEveryFigureUnderItsKey)
{
    // Parsing the text back checks keys and values without depending on the order or spacing of
    // the JSON.
    const auto parsed = juce::JSON::parse (toJson (exampleReport()));
    const auto& input = parsed["input"];
    EXPECT_EQ (input["file"].toString(), "/audio/talk.wav");
    EXPECT_DOUBLE_EQ (static_cast<double> (input["durationSeconds"]), 30.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (input["integratedLufs"]), -27.94);
    EXPECT_DOUBLE_EQ (static_cast<double> (input["loudnessRangeLu"]), 8.26);
    EXPECT_DOUBLE_EQ (static_cast<double> (input["truePeakDbtp"]), -4.21);
    EXPECT_DOUBLE_EQ (static_cast<double> (input["samplePeakDbfs"]), -4.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (input["rmsDb"]), -25.12);

    const auto& output = parsed["output"];
    EXPECT_DOUBLE_EQ (static_cast<double> (output["integratedLufs"]), -19.4);
    EXPECT_EQ (static_cast<int> (output["clippedSamples"]), 12);
    EXPECT_TRUE (static_cast<bool> (output["readBack"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (output["beforeEncoding"]["integratedLufs"]), -19.2);
    EXPECT_DOUBLE_EQ (static_cast<double> (output["beforeEncoding"]["truePeakDbtp"]), -1.3);
    EXPECT_DOUBLE_EQ (static_cast<double> (output["beforeEncoding"]["rmsDb"]), -17.8);

    const auto& gain = parsed["gain"];
    EXPECT_DOUBLE_EQ (static_cast<double> (gain["smallestDb"]), -3.9);
    EXPECT_DOUBLE_EQ (static_cast<double> (gain["largestDb"]), 9.87);
    EXPECT_DOUBLE_EQ (static_cast<double> (gain["percentHolding"]), 12.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (gain["percentInTargetWindow"]), 80.25);

    const auto& settings = parsed["settings"];
    // exampleReport() sets neither this minimum nor the window below, so a change to the values
    // they start with has to be followed here.
    EXPECT_DOUBLE_EQ (static_cast<double> (settings["minDb"]), -24.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (settings["windowMilliseconds"]), 400.0);
    EXPECT_EQ (static_cast<int> (settings["blockSize"]), 512);
    EXPECT_DOUBLE_EQ (static_cast<double> (settings["loudnessTargetLufs"]), -16.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (settings["truePeakLimitDbtp"]), -1.0);

    const auto& normalisation = parsed["normalisation"];
    EXPECT_DOUBLE_EQ (static_cast<double> (normalisation["gainDb"]), 2.5);
    EXPECT_TRUE (static_cast<bool> (normalisation["boundedByTruePeakLimit"]));
    EXPECT_FALSE (static_cast<bool> (normalisation["targetMet"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (normalisation["targetMissedByLu"]), 3.4);
    EXPECT_EQ (static_cast<int> (normalisation["passes"]), 4);
    EXPECT_EQ (static_cast<int> (normalisation["encodings"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (normalisation["ceilingLoweredByDb"]), 0.35);
}

TEST (Report, WritesNullForFiguresThatDoNotExist)
{
    auto report = exampleReport();
    report.input.loudness.integratedLufs.reset();
    // JSON has no number for infinity, so a peak of minus infinity, as digital silence gives, must
    // become null just like an empty optional.
    report.input.loudness.truePeakDbtp = -std::numeric_limits<double>::infinity();
    report.normalisationSettings.reset();
    report.normalisation.reset();
    report.beforeEncoding.reset();

    const auto json = toJson (report);
    const auto parsed = juce::JSON::parse (json);
    // This has to stop the test on text that does not parse, because getDynamicObject() below
    // would return a null pointer.
    ASSERT_TRUE (parsed.isObject()) << json;
    // A missing key also reads as void, so the key's presence is checked separately from its null
    // value.
    EXPECT_TRUE (parsed["input"].getDynamicObject()->hasProperty ("integratedLufs"));
    EXPECT_TRUE (parsed["input"]["integratedLufs"].isVoid()) << json;
    EXPECT_TRUE (parsed["input"]["truePeakDbtp"].isVoid()) << json;
    EXPECT_TRUE (parsed["settings"]["loudnessTargetLufs"].isVoid()) << json;
    EXPECT_TRUE (parsed["normalisation"].isVoid()) << json;
    EXPECT_TRUE (parsed["output"].getDynamicObject()->hasProperty ("beforeEncoding"));
    EXPECT_TRUE (parsed["output"]["beforeEncoding"].isVoid()) << json;
    // Looks at the raw text, which pins the literal null and the single space after the colon.
    EXPECT_TRUE (json.contains ("\"integratedLufs\": null")) << json;
}

TEST (Report, ReplacesTheTargetWholeOrNotAtAll)
{
    // Used only for a free name in the temporary folder; a directory is then created under it.
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto target = folder.getChildFile ("report.json");
    ASSERT_TRUE (target.replaceWithText ("old"));

    ASSERT_TRUE (writeReport (exampleReport(), target).wasOk());
    // Equality with a second rendering shows that nothing of "old" remains, and it needs toJson()
    // to give the same text for equal reports.
    EXPECT_EQ (target.loadFileAsString(), toJson (exampleReport()));
    // A count of one means that no intermediate file stays beside the target.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // The parent folder does not exist, so the write must report failure and leave nothing at that
    // path.
    const auto unwritable = folder.getChildFile ("missing-folder/report.json");
    EXPECT_TRUE (writeReport (exampleReport(), unwritable).failed());
    EXPECT_FALSE (unwritable.exists());
    // Done by hand because deleting a plain file path does not remove a folder that still holds
    // the report.
    folder.deleteRecursively();
}

} // namespace
