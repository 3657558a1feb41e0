// quenvar-render on one file.
#include "dsp/LoudnessMeter.h"
#include "rigs/AudioAlignment.h"
#include "rigs/Conversation.h"
#include "rigs/ExternalAudioTools.h"
#include "rigs/RenderToolRig.h"

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <iostream>
#include <string_view>

namespace
{
using namespace render_test;

// One block's reading of the processor's meters, taken right after the block was processed. The
// tool's output_db column has no field here because the test derives it as input plus gain, so a
// row with input -30.00 and gain 4.000 must show -26.00.
struct BlockMeterFeed
{
    double inputLevelDb;
    double gainDb;
    // Compared with the "1" the CSV writes in its holding column, and counted over the run so that
    // the test knows both states occurred.
    bool holding;
};

// What a direct run leaves behind: the processed audio, as long as the input, and one meter
// reading for each block, a shorter last block included.
struct DirectRender
{
    juce::AudioBuffer<float> output;
    std::vector<BlockMeterFeed> meters; // the processor's meter feed after each block
};

// The same blocks through QuenvarProcessor itself, set up as the options say.
DirectRender processDirectly (const juce::AudioBuffer<float>& input,
                              int blockSize,
                              const std::vector<std::pair<const char*, float>>& settings,
                              double rateHz = sampleRateHz)
{
    // A new processor for each call, so no gain or detector state from one comparison reaches the
    // next.
    QuenvarProcessor processor;
    // One channel gives mono and two give stereo. Input and output get the same set, because the
    // processing is done in place on one buffer.
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (input.getNumChannels());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return without a value, so they cannot
    // be used in a function that returns one.
    EXPECT_TRUE (processor.setBusesLayout (layout));

    // Settings come in plain units (dB, seconds, milliseconds), but JUCE's setValueNotifyingHost
    // takes a position from 0 to 1, hence the conversion. They go in before prepareToPlay, so the
    // first block already runs with them. An id must name an existing parameter, as the pointer is
    // used unchecked.
    for (const auto& [id, value] : settings)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // blockSize is the largest block announced to the processor. The last block of the loop may be
    // shorter, but none is longer.
    processor.prepareToPlay (rateHz, blockSize);
    // The input is copied here and then overwritten in place block by block, which leaves the
    // caller's buffer untouched for the later check that the gain really moved.
    DirectRender direct { input, {} };
    juce::MidiBuffer midi;

    // The last block takes what is left. For 88200 samples in blocks of 512 there are 173 turns:
    // 172 full blocks cover 88064 samples and the last holds 136.
    for (int start = 0; start < direct.output.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, direct.output.getNumSamples() - start);
        // This buffer refers to the samples of direct.output from start on and owns none itself,
        // so whatever processBlock writes lands in the result without copying back.
        juce::AudioBuffer<float> block (direct.output.getArrayOfWritePointers(),
                                        direct.output.getNumChannels(),
                                        start,
                                        length);
        processor.processBlock (block, midi);
        // Read after processBlock, so that each entry shows the state at the end of its block. The
        // CSV row with the same index is compared with it, which is why the order of entries must
        // be that of the blocks.
        direct.meters.push_back (
            { processor.meterInputDb.load(), processor.currentGainDb.load(), processor.meterHolding.load() });
    }

    return direct;
}

// The audio encoded as the tool encodes it for that extension, then decoded again.
// The audio written by an encoder of our own choosing: JUCE's writer for the lossless formats, and
// for Ogg Vorbis ffmpeg's libvorbis at quality 6, from a float WAV of the same samples.
juce::AudioBuffer<float> encodedAndDecoded (const juce::File& scratch,
                                            const juce::AudioBuffer<float>& audio,
                                            double rateHz,
                                            int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Only Ogg Vorbis takes the detour through a WAV beside the scratch file: "expected-out.ogg"
    // is first written as "expected-out.wav", then encoded by ffmpeg. For the other formats the
    // scratch file is written directly.
    const auto isOgg = scratch.hasFileExtension ("ogg");
    const auto encoded = isOgg ? scratch.withFileExtension ("wav") : scratch;
    auto* format = formats.findFormatForFileExtension (encoded.getFileExtension());
    // JUCE opens an existing file for appending, so an old one must go first. That happens here:
    // the Ogg case uses the same "expected-out.wav" that the plain WAV case wrote earlier.
    encoded.deleteFile();
    auto stream = encoded.createOutputStream();
    // The writer takes over the stream only if it can be created. With 32 bits JUCE's WAV writer
    // stores floats, so the detour for Ogg Vorbis adds no rounding before the lossy encoder.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), rateHz, static_cast<unsigned int> (audio.getNumChannels()), isOgg ? 32 : bitsPerSample, {}, 0));

    // The stream is still owned by its smart pointer at this point and is freed on return. The
    // empty buffer makes the caller's comparison of lengths fail.
    if (writer == nullptr)
        return {};

    // From here the writer deletes the stream. Without the release it would be deleted twice.
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Destroying the writer completes the header and closes the file. This must come before ffmpeg
    // or readAudio opens it, or they would see an unfinished file.
    writer.reset();

    if (isOgg)
    {
        // With the old file gone, an encoding that fails cannot leave earlier audio behind to be
        // taken for its result.
        scratch.deleteFile();
        quenvar::testing::ffmpeg (
            { "-i", encoded.getFullPathName(), "-c:a", "libvorbis", "-q:a", "6", scratch.getFullPathName() });
    }

    return readAudio (scratch);
}

// Counts unequal samples over all channels of a, so a stereo buffer can reach twice its length.
// The comparison is exact, with no tolerance. The loops follow the size of a, so b must have at
// least as many channels and samples.
int countDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    int differences = 0;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differences += a.getSample (channel, i) != b.getSample (channel, i) ? 1 : 0;

    return differences;
}
} // namespace

// Renders one input twice, through the command line and through QuenvarProcessor in this process,
// and expects equal samples and equal meters. Leaving out the limiter and writing floats removes
// the tool's steps after the ride, which is what makes an exact comparison possible.
TEST_F (RenderTool, RendersWhatTheProcessorMakesOfTheSameBlocks)
{
    struct Case
    {
        int numChannels;
        int blockSize;
    };

    // Stereo runs with a block of 300, which is no power of two, and mono with 512. Twelve seconds
    // at 48 kHz make 576000 samples, so 1920 blocks in the first case and 1125 in the second.
    for (const auto& c : { Case { 2, 300 }, Case { 1, 512 } })
    {
        SCOPED_TRACE (c.numChannels);
        const auto input = alternatingNoise (c.numChannels, static_cast<int> (12.0 * sampleRateHz));
        // Written as 32-bit samples so that the tool reads the very values that processDirectly is
        // given from memory. At a lower width the file would hold rounded samples and the two
        // renders would differ.
        ASSERT_TRUE (writeWav (file ("in.wav"), input, 32));

        // Each of the six parameter options here has its twin in the call to processDirectly
        // below. A value changed in one place must be changed in the other, and the block size
        // too, since the meter rows are counted in blocks.
        const auto run = runTool ({ file ("in.wav").getFullPathName(),
                                    file ("out.wav").getFullPathName(),
                                    "--no-limiter",
                                    "--float",
                                    "--meters",
                                    file ("meters.csv").getFullPathName(),
                                    "--block",
                                    juce::String (c.blockSize),
                                    "--min",
                                    "-20",
                                    "--max",
                                    "-12",
                                    "--speed",
                                    "2",
                                    "--range",
                                    "9",
                                    "--hold",
                                    "-55",
                                    "--window",
                                    "500" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto rendered = readAudio (file ("out.wav"));
        // Channels and length are settled before samples are compared, because countDifferences
        // reads both buffers up to the size of the first.
        ASSERT_EQ (rendered.getNumChannels(), c.numChannels);
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

        const auto direct = processDirectly (input,
                                             c.blockSize,
                                             { { "min", -20.0f },
                                               { "max", -12.0f },
                                               { "speed", 2.0f },
                                               { "range", 9.0f },
                                               { "hold", -55.0f },
                                               { "window", 500.0f } });
        // Guards the comparison that follows: if the gain stayed at unity, two untouched copies of
        // the input would agree and prove nothing. The count runs over channels, while the bound
        // is half the samples of one channel.
        EXPECT_GT (countDifferences (direct.output, input), input.getNumSamples() / 2) << "the rider must have moved";
        EXPECT_EQ (countDifferences (rendered, direct.output), 0);

        // The meters the tool writes are those the plug-in's editor would have shown.
        juce::StringArray rows;
        // Trimming drops the final line break, so that it cannot add an empty row to the count.
        rows.addLines (file ("meters.csv").loadFileAsString().trim());
        // One row per block and one for the header, so the row for block 0 is rows[1].
        ASSERT_EQ (static_cast<size_t> (rows.size()), direct.meters.size() + 1);
        auto heldBlocks = 0;

        for (size_t block = 0; block < direct.meters.size(); ++block)
        {
            SCOPED_TRACE (block);
            const auto fields = juce::StringArray::fromTokens (rows[static_cast<int> (block + 1)], ",", "");
            const auto& expected = direct.meters[block];
            // The CSV gives levels with two decimals, so rounding alone can move a value by 0.005.
            // The limit of 0.0051 allows that and little more. The gain has three decimals, hence
            // 0.0006 for it below.
            EXPECT_NEAR (fields[1].getDoubleValue(), expected.inputLevelDb, 0.0051);
            // The output level is the input level plus the gain at the end of the block, not a
            // measurement of the processed audio.
            EXPECT_NEAR (fields[2].getDoubleValue(), expected.inputLevelDb + expected.gainDb, 0.0051);
            EXPECT_NEAR (fields[3].getDoubleValue(), expected.gainDb, 0.0006);
            EXPECT_EQ (fields[4] == "1", expected.holding);
            heldBlocks += expected.holding ? 1 : 0;
        }

        // Some blocks must hold and some must not. If the whole run were in one state, a column
        // stuck at that value would pass the comparison above.
        EXPECT_GT (heldBlocks, 0);
        EXPECT_LT (heldBlocks, static_cast<int> (direct.meters.size()));
    }
}

// Renders one mono input at 44.1 kHz into nine outputs and checks two things for each: what a JUCE
// reader says of the file, and its samples. Depending on the case, the samples are compared either
// with the processor's output within a tolerance or with an independent encoding of it.
TEST_F (RenderTool, WritesTheFormatOfTheExtensionAtTheInputsRateAndChannelCountWithThePluginsAudio)
{
    constexpr double inputRateHz = 44100.0;
    const auto input = alternatingNoise (1, static_cast<int> (2.0 * inputRateHz));
    ASSERT_TRUE (writeWav (file ("in.wav"), input, 16, inputRateHz));

    // One output file: the option that asks for its width, what the reader must report, and how
    // its samples are judged. bitsPerSample serves twice, as the expected report and as the width
    // for the independent encoding.
    struct Case
    {
        const char* output;
        const char* option; // or nullptr
        const char* formatName;
        unsigned int bitsPerSample;
        bool floatSamples;         // as the reader decodes them: Ogg Vorbis always to floats
        double largestError = 0.0; // 0: what JUCE's writer makes of the plug-in's output, exactly
    };
    // 16 bits are dithered (at most a step of noise plus half a step of rounding); 32-bit
    // integers are rounded, and read back as floats.
    constexpr auto dithered16 = 1.5 / 32768.0;
    // Near full scale a float is rounded by up to 2 to the power of -24, about 6.0e-8, while a
    // step of a 32-bit integer is only 4.7e-10. So 1.0e-7 covers both roundings.
    constexpr auto rounded32 = 1.0e-7;
    // Rows without an option fix the default: 24 bits for WAV, AIFF and FLAC. Rows with a
    // tolerance are those whose samples the tool dithers or rounds itself, so no other writer
    // could be expected to give the same values.
    const Case cases[] = {
        { "out.wav", nullptr, "WAV file", 24, false },
        { "float.wav", "--float", "WAV file", 32, true },
        { "16.wav", "--bits=16", "WAV file", 16, false, dithered16 },
        { "32.wav", "--bits=32", "WAV file", 32, false, rounded32 },
        { "out.aiff", nullptr, "AIFF file", 24, false },
        { "16.aiff", "--bits=16", "AIFF file", 16, false, dithered16 },
        { "out.flac", nullptr, "FLAC file", 24, false },
        { "16.flac", "--bits=16", "FLAC file", 16, false, dithered16 },
        { "out.ogg", nullptr, "Ogg-Vorbis file", 16, true },
    };

    // The processor gets the samples read back from the 16-bit file, not the generated ones,
    // because rounding to 16 bits changed them and the tool sees only the file. The block size of
    // 512 has to match the tool's default, as no --block is passed.
    const auto direct = processDirectly (readAudio (file ("in.wav")), 512, {}, inputRateHz);
    ASSERT_GT (countDifferences (direct.output, input), input.getNumSamples() / 2) << "the rider must have moved";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        juce::StringArray arguments { file ("in.wav").getFullPathName(),
                                      file (c.output).getFullPathName(),
                                      "--quiet",
                                      "--no-limiter" };

        if (c.option != nullptr)
            arguments.add (c.option);

        // Both streams must stay empty under --quiet, which also shows that none of these formats
        // gives rise to a warning.
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, "") << "--quiet prints no summary";
        EXPECT_EQ (run.err, "");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file (c.output)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.formatName);
        EXPECT_EQ (reader->sampleRate, inputRateHz);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->bitsPerSample, c.bitsPerSample);
        EXPECT_EQ (reader->usesFloatingPointData, c.floatSamples);
        // The length must match to the sample, for Ogg Vorbis too: no encoder delay or padding may
        // remain.
        EXPECT_EQ (reader->lengthInSamples, input.getNumSamples());

        // Every format's writing path carries the plug-in's output unchanged into the encoder.
        const auto rendered = readAudio (file (c.output));

        // Dither adds noise the test cannot predict, so these files are held to the processor's
        // output sample by sample. The largest error for 16 bits is 1.5 / 32768, about 4.6e-5.
        if (c.largestError > 0.0)
        {
            ASSERT_EQ (rendered.getNumSamples(), direct.output.getNumSamples());
            // Only channel 0 is looked at, which is the whole file because the input is mono.
            auto largest = 0.0f;

            for (int i = 0; i < rendered.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (rendered.getSample (0, i) - direct.output.getSample (0, i)));

            EXPECT_LE (largest, c.largestError);
            continue;
        }

        // The prefix keeps the reference apart from the tool's own output of the same name. Ogg
        // Vorbis is lossy, yet exact equality can be asked, because the same samples through the
        // same encoder settings decode to the same audio.
        const auto expected = encodedAndDecoded (file (juce::String ("expected-") + c.output),
                                                 direct.output,
                                                 inputRateHz,
                                                 static_cast<int> (c.bitsPerSample));
        ASSERT_EQ (expected.getNumSamples(), rendered.getNumSamples());
        EXPECT_EQ (countDifferences (rendered, expected), 0);
    }
}

// Checks the figures a user meets with default settings: the summary line, the quiet error stream,
// the CSV's header and first row, and the course of gain, holding and limiting over the example's
// 30 seconds.
TEST_F (RenderTool, WritesMetersPlotAndSummaryOfTheExample)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    const auto run = runTool ({ file ("example.wav").getFullPathName(),
                                file ("out.wav").getFullPathName(),
                                "--meters",
                                file ("meters.csv").getFullPathName(),
                                "--plot",
                                file ("plot.png").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.startsWith (file ("out.wav").getFullPathName() + ": 30.0 s, 24-bit, level ")) << run.out;
    EXPECT_TRUE (run.out.contains ("real time")) << run.out;
    // The default settings push the example's quiet talker beyond full scale (see the clipping
    // test); the limiter keeps it under the ceiling, so nothing is clipped.
    EXPECT_TRUE (run.out.contains (", limiter at -1.0 dBTP: up to ")) << run.out;
    EXPECT_FALSE (run.out.contains ("clipped")) << run.out;
    EXPECT_EQ (run.err, "") << "no warning, and no progress bar when standard error is not a terminal";
    // The ceiling of -1 dB is a factor of 0.891, so 0.9 leaves a small margin above it and still
    // lies clearly under full scale.
    EXPECT_LT (readAudio (file ("out.wav")).getMagnitude (0, 30 * 48000), 0.9f);

    juce::StringArray rows;
    rows.addLines (file ("meters.csv").loadFileAsString().trim());
    // Blocks are rounded up: 30 s at 48 kHz are 1440000 samples, or 2812.5 blocks of 512, so 2813
    // rows and the header. The last row stands for half a block.
    ASSERT_EQ (rows.size(), 1 + (30 * 48000 + 511) / 512);
    EXPECT_EQ (rows[0],
               "time_s,input_db,output_db,gain_db,holding,normalisation_gain_db,limiter_reduction_db,written_db,"
               "output_audio_db");
    // The first block has no level yet: the levels sit at the floor of -100, the gain is 0 and the
    // block counts as held. The literal also fixes the decimals: four for the time, two for levels
    // and three for gains.
    EXPECT_EQ (rows[1], "0.0000,-100.00,-100.00,0.000,1,0.000,0.000,-100.00,-100.00") << "warming up";

    auto heldRows = 0;
    auto boosted = false;
    auto cut = false;
    // Two maxima, for the rows before 10.8 s and for those from there to 12 s. Keeping them apart
    // lets the test say when the limiter worked, not only that it did.
    auto limitedBeforeTheLoudTalkerDb = 0.0, limitedAsItEntersDb = 0.0;

    for (int i = 1; i < rows.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (rows[i], ",", "");
        ASSERT_EQ (fields.size(), 9) << rows[i];
        // The time is that of the block's first sample: row 3 starts at 2 * 512 / 48000 = 0.0213
        // s. The tolerance allows for the four decimals.
        EXPECT_NEAR (fields[0].getDoubleValue(), (i - 1) * 512 / sampleRateHz, 1.0e-4);
        heldRows += fields[4] == "1" ? 1 : 0;
        // The limits of 3 dB up and down lie well away from 0, so that small movements around
        // unity gain count as neither a boost nor a cut.
        boosted = boosted || fields[3].getDoubleValue() > 3.0;
        cut = cut || fields[3].getDoubleValue() < -3.0;
        const auto seconds = fields[0].getDoubleValue();
        // The reference picks which maximum this row may raise. Rows from 12 s on add 0.0 to the
        // second one, so limiting later in the example affects neither result.
        auto& limitedDb = seconds < 10.8 ? limitedBeforeTheLoudTalkerDb : limitedAsItEntersDb;
        limitedDb = std::max (limitedDb, seconds < 12.0 ? fields[6].getDoubleValue() : 0.0);
    }

    EXPECT_TRUE (boosted && cut) << "the example has a quiet and a loud talker";
    EXPECT_EQ (limitedBeforeTheLoudTalkerDb, 0.0);
    EXPECT_GT (limitedAsItEntersDb, 5.0) << "the loud talker enters at 11 s on the quiet one's boost";
    // Three seconds are 3 * 48000 / 512 = 281 blocks, and more than that must be held. The held
    // rows at the start, while the detector warms up, count as well.
    EXPECT_GT (heldRows, static_cast<int> (3.0 * sampleRateHz / 512)) << "and a pause of three seconds";
}

// Renders the same file twice. The first run sets a range and saves its state, the second is given
// only that state, so both its range and its starting gain can come from nowhere else.
TEST_F (RenderTool, StartsFromASavedStateWithItsSettingsAndGain)
{
    const auto input = alternatingNoise (2, static_cast<int> (4.0 * sampleRateHz));
    ASSERT_TRUE (writeWav (file ("in.wav"), input, 24));

    // A range of 3 dB bounds how far the gain may go down. The state is saved when this render
    // ends, so it holds the gain of the last block.
    const auto first = runTool ({ file ("in.wav").getFullPathName(),
                                  file ("first.wav").getFullPathName(),
                                  "--range",
                                  "3",
                                  "--meters",
                                  file ("first.csv").getFullPathName(),
                                  "--save-state",
                                  file ("state.bin").getFullPathName() });
    ASSERT_EQ (first.exitCode, 0) << first.err;

    // No --range here on purpose: with one, the check of the smallest gain below would pass even
    // if the state had lost the setting.
    const auto second = runTool ({ file ("in.wav").getFullPathName(),
                                   file ("second.wav").getFullPathName(),
                                   "--state",
                                   file ("state.bin").getFullPathName(),
                                   "--meters",
                                   file ("second.csv").getFullPathName() });
    ASSERT_EQ (second.exitCode, 0) << second.err;

    // Takes the gain column (the fourth, index 3) from a meters file, one value per block, with
    // the header row left out.
    auto gainsOf = [this] (const juce::String& csvName)
    {
        juce::StringArray rows;
        rows.addLines (file (csvName).loadFileAsString().trim());
        std::vector<double> gains;

        for (int i = 1; i < rows.size(); ++i)
            gains.push_back (juce::StringArray::fromTokens (rows[i], ",", "")[3].getDoubleValue());

        return gains;
    };

    const auto firstGains = gainsOf ("first.csv");
    const auto secondGains = gainsOf ("second.csv");
    // back, front and the dereferenced min_element below need at least one value, so an empty list
    // has to end the test here.
    ASSERT_FALSE (firstGains.empty());
    ASSERT_FALSE (secondGains.empty());

    // The saved gain must differ clearly from 0. Otherwise a second run that ignored the state and
    // began at unity would also pass the next check.
    EXPECT_LT (firstGains.back(), -1.0) << "the loud start turned the gain down";
    EXPECT_NEAR (secondGains.front(), firstGains.back(), 0.01) << "the second render starts where the first ended";
    // The CSV rounds the gain to three decimals, so -3.001 leaves one unit in the last place below
    // the range of -3 dB.
    EXPECT_GE (*std::min_element (secondGains.begin(), secondGains.end()), -3.001) << "the range of 3 dB came back";
}

// Each end of each range, written as the parameter table shows it ("0.2" for the lowest speed),
// is taken and reaches the plug-in; the report gives back the settings it rendered with.
TEST_F (RenderTool, TakesEveryParameterAtBothEndsOfItsRange)
{
    // Half a second is enough, since only the settings in the report are looked at and not the
    // audio.
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (1, static_cast<int> (0.5 * sampleRateHz)), 24));
    // Each parameter id with the key the report uses for it. The order must be that of
    // quenvar::floatParameters, because the loop below pairs the two lists by index.
    const std::pair<const char*, const char*> reportKeys[] = {
        { "min", "minDb" },     { "max", "maxDb" },   { "speed", "speedSeconds" },
        { "range", "rangeDb" }, { "hold", "holdDb" }, { "window", "windowMilliseconds" }
    };
    // A parameter added to the plug-in without an entry here stops the test, instead of being left
    // out of the check without notice.
    ASSERT_EQ (std::size (reportKeys), quenvar::floatParameters.size());

    for (const auto atHighest : { false, true })
    {
        SCOPED_TRACE (atHighest ? "highest" : "lowest");
        juce::StringArray arguments { file ("in.wav").getFullPathName(),
                                      file ("out.wav").getFullPathName(),
                                      "--quiet",
                                      "--report",
                                      file ("report.json").getFullPathName() };

        // The option is the parameter's id with two dashes in front. All parameters go to the same
        // end in one run, so the lowest "min" meets the lowest "max" and likewise at the top.
        for (const auto& info : quenvar::floatParameters)
            arguments.addArray ({ "--" + juce::String (info.id), juce::String (atHighest ? info.end : info.start) });

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto settings = juce::JSON::parse (file ("report.json"))["settings"];

        for (size_t i = 0; i < std::size (reportKeys); ++i)
        {
            const auto& info = quenvar::floatParameters[i];
            // The ids must match before the value is judged, or a table in another order would
            // compare one parameter's value with another's range.
            ASSERT_STREQ (info.id, reportKeys[i].first);
            // The value has gone from float to text, through the plug-in and into JSON, so it is
            // compared within 1.0e-4 and not for equality.
            EXPECT_NEAR (static_cast<double> (settings[reportKeys[i].second]),
                         atHighest ? info.end : info.start,
                         1.0e-4)
                << info.id;
        }
    }
}

// Runs the tool once per bad command and checks the exit code, the single line on standard error,
// the empty standard output, and that neither the input nor an existing output was changed.
TEST_F (RenderTool, RefusesBadInputWithOneClearLineAndLeavesTheOutputAlone)
{
    // These files and folders are what the cases below stumble over: three channels, a rate of
    // 44.1 kHz for the MP3 bitrate message, text under an audio name, a plain folder, and an empty
    // folder with a plug-in's extension. They are named again in the final listing.
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, 4800), 24));
    ASSERT_TRUE (writeWav (file ("surround.wav"), alternatingNoise (3, 4800), 24));
    ASSERT_TRUE (writeWav (file ("in44.wav"), alternatingNoise (2, 4410), 24, 44100.0));
    ASSERT_TRUE (file ("text.wav").replaceWithText ("these are not samples"));
    ASSERT_TRUE (file ("folder").createDirectory().wasOk());
    ASSERT_TRUE (file ("empty.vst3").createDirectory().wasOk());
    const juce::String precious = "an earlier render";

    // A header that promises 4.3 GB of 16-bit stereo, over a sparse file that takes no disk.
    constexpr juce::int64 hugeFrames = 1 << 30;
    {
        // The inner block closes the stream, and so flushes the header, before truncate changes
        // the file's size.
        auto stream = file ("huge.wav").createOutputStream();
        ASSERT_NE (stream, nullptr);
        stream->write ("RIFF", 4);
        // Written as 0xffffffff, the largest size the field can hold, since the real size of the
        // whole file would not fit in it.
        stream->writeInt (-1);
        stream->write ("WAVEfmt ", 8);
        stream->writeInt (16);
        stream->writeShort (1);
        stream->writeShort (2);
        stream->writeInt (48000);
        stream->writeInt (48000 * 4);
        stream->writeShort (4);
        stream->writeShort (16);
        stream->write ("data", 4);
        // 2^30 frames of 4 bytes are 4294967296 bytes, one more than 32 bits can hold. Taking one
        // frame off gives 4294967292, which fits. The product is formed in 64 bits and only then
        // narrowed.
        stream->writeInt (static_cast<int> (static_cast<juce::uint32> (hugeFrames * 4 - 4)));
    }
    // truncate makes the file longer here: 44 bytes of header and the promised samples, which read
    // as zeros. At the default 24 bits the output would need one and a half times as much, 6.4 GB,
    // as the AIFF case's message says.
    ASSERT_EQ (truncate (file ("huge.wav").getFullPathName().toRawUTF8(), 44 + hugeFrames * 4 - 4), 0);

    const auto in = file ("in.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    // One bad command line. The message is a part of the error line, so the paths and the wording
    // around it need not be repeated. Exit code 2 goes with arguments that are wrong in
    // themselves, 1 with files, folders, plug-ins or formats that turn out not to serve.
    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
        int exitCode;
        // Left empty except where the input is "-", so the other rows can omit it.
        juce::File standardInput {};
    };
    // Where a command breaks two rules, its row also fixes which one is reported. A bitrate of 2
    // with WAV output is called out of range, while 128 with the same output is told that bitrates
    // do not apply, so the range is looked at first.
    const Case cases[] = {
        { { file ("missing.wav").getFullPathName(), out },
          "the input " + file ("missing.wav").getFullPathName() + " does not exist",
          1 },
        { { file ("folder").getFullPathName(), out }, "is a folder, not an audio file", 1 },
        { { file ("text.wav").getFullPathName(), out },
          "is not an audio file that can be read (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus, MP3, M4A, MP4, "
          "MOV, Matroska, WebM, WMA or AAC)",
          1 },
        { { "-", out }, "standard input holds no audio that can be read from a pipe", 1, file ("text.wav") },
        { { file ("surround.wav").getFullPathName(), out },
          "has 3 channels; the plug-in takes mono or stereo only",
          1 },
        // A slip gets the option meant; a name near none gets no guess.
        { { in, out, "--gain", "3" }, "unknown option --gain (see quenvar-render --help)", 2 },
        { { "--anlyse", in }, "unknown option --anlyse; did you mean --analyse? (see quenvar-render --help)", 2 },
        { { in, out, "--loudness=-16" }, "unknown option --loudness; did you mean --loudness-target? (see", 2 },
        { { in, out, "--bitrtae", "96" }, "unknown option --bitrtae; did you mean --bitrate? (see", 2 },
        { { in, out, "--min", "loud" }, "--min: 'loud' is not a number", 2 },
        { { in, out, "--speed", "3s" }, "--speed: '3s' is not a number", 2 },
        { { in, out, "--min", "-70" }, "--min -70 is outside its range, -60 to 0 dB", 2 },
        { { in, out, "--window=50" }, "--window 50 is outside its range, 100 to 3000 ms", 2 },
        { { in, out, "--block", "0" }, "--block 0 is outside its range, 1 to 65536 samples", 2 },
        { { in, out, "--hold" }, "--hold needs a value", 2 },
        { { in, out, "--loudness-target", "-80" }, "--loudness-target -80 is outside its range, -70 to -5 LUFS", 2 },
        { { in, out, "--loudness-target", "loud" }, "--loudness-target: 'loud' is not a number", 2 },
        { { in, out, "--loudness-target", "-16", "--true-peak-limit", "0.5" },
          "--true-peak-limit 0.5 is outside its range, -9 to 0 dBTP",
          2 },
        { { in, out, "--no-limiter", "--true-peak-limit", "-2" },
          "--true-peak-limit is the limiter's ceiling and bounds --loudness-target; with --no-limiter give a target "
          "too",
          2 },
        { { in, out, "--report", in }, "report " + in + " is the input itself", 1 },
        { { in }, "missing OUTPUT", 2 },
        { { in, in }, "is the input itself; refusing to overwrite it", 1 },
        { { in, file ("no-folder/out.wav").getFullPathName() },
          "the folder " + file ("no-folder").getFullPathName() + " (for the output) does not exist",
          1 },
        { { in, "/proc/out.wav" }, "cannot write in the folder /proc", 1 },
        { { in, file ("out.wma").getFullPathName() },
          "the output's extension must be .wav, .aiff, .flac, .ogg, .mp3, .opus, .m4a, .w64 or .rf64",
          2 },
        { { file ("in44.wav").getFullPathName(), file ("out.mp3").getFullPathName(), "--bitrate", "8" },
          "MP3 file at 44100 Hz with 2 channels takes 32 to 320 kb/s, not 8",
          1 },
        { { in, file ("out.mp3").getFullPathName(), "--bitrate", "400" },
          "MP3 file at 48000 Hz with 2 channels takes 32 to 320 kb/s, not 400",
          1 },
        { { in, out, "--bitrate", "128" }, "--bitrate applies to mp3, opus and aac in m4a output, not to wav", 2 },
        { { in, file ("out.m4a").getFullPathName(), "--codec", "alac", "--bitrate", "128" },
          "--bitrate applies to mp3, opus and aac in m4a output, not to m4a coded as alac",
          2 },
        { { in, out, "--codec", "alac" }, "--codec alac applies to m4a output, not to wav", 2 },
        { { in, file ("out.m4a").getFullPathName(), "--codec", "mp2" },
          "--codec: 'mp2' is not a codec; the codecs are aac or alac",
          2 },
        { { in, file ("out.m4a").getFullPathName(), "--bits", "16" }, "m4a coded as aac has no bit depth", 2 },
        { { in, file ("out.m4a").getFullPathName(), "--codec", "alac", "--bits", "32" },
          "m4a cannot hold 32-bit samples; it takes 16 or 24",
          2 },
        { { in, out, "--bitrate", "2" }, "--bitrate 2 is outside its range, 6 to 512 kb/s", 2 },
        { { in, "-", "--format", "aiff" }, "cannot write aiff to standard output", 2 },
        { { file ("huge.wav").getFullPathName(), file ("out.aiff").getFullPathName() },
          "aiff holds at most 4 GB of audio and this output would take 6.4 GB; write wav (RF64 past 4 GB), w64 or flac",
          1 },
        { { in, out, "--bits", "20" }, "--bits: '20' is not one of 16, 24 or 32", 2 },
        { { in, out, "--bits", "16", "--float" }, "--float and --bits cannot be given together", 2 },
        { { in, file ("out.flac").getFullPathName(), "--bits", "32" },
          "cannot hold 32-bit samples; it takes 16 or 24",
          2 },
        { { in, file ("out.ogg").getFullPathName(), "--bits", "16" }, "has no bit depth", 2 },
        { { in, file ("out.aiff").getFullPathName(), "--float" }, "the output must end in .wav", 2 },
        { { in, out, "--plot", in }, "plot " + in + " is the input itself", 1 },
        { { in, out, "--plugin", file ("none.vst3").getFullPathName() },
          "no such plug-in: " + file ("none.vst3").getFullPathName(),
          1 },
        { { in, out, "--plugin", file ("empty.vst3").getFullPathName() }, "not a loadable VST3 plug-in", 1 },
    };

    // Several cases name the input as output, report or plot. Its content is kept here so that
    // each run can be shown to have left it alone.
    const auto inputBefore = file ("in.wav").loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // Written anew for each case, so that a run which did replace the output is reported once
        // and does not spoil the cases after it.
        ASSERT_TRUE (file ("out.wav").replaceWithText (precious));

        const auto run = runTool (c.arguments, c.standardInput);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.out, "") << "nothing on standard output";
        EXPECT_TRUE (run.err.startsWith ("quenvar-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        // A line break left after trimming would mean a second line, such as a usage text or a
        // library's own message.
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), precious);
        EXPECT_EQ (file ("in.wav").loadFileAsString(), inputBefore);
    }

    // Checked once after all the cases: the folder holds the fixtures and the old output only. A
    // temporary file, an empty report or a half-made MP3 from one of the runs would show up here.
    EXPECT_EQ (
        filesInFolder(),
        juce::StringArray (
            { "empty.vst3", "folder", "huge.wav", "in.wav", "in44.wav", "out.wav", "surround.wav", "text.wav" }));
}

TEST_F (RenderTool, AnInterruptedRenderLeavesNoTruncatedOutputAndTheOldOneUntouched)
{
    // Long enough, at one sample per block, that the render is still running when the signal
    // arrives, however slow the machine: tens of seconds where a render in 512-sample blocks
    // takes half a second.
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (180.0 * sampleRateHz)), 16));
    const juce::String precious = "an earlier render";

    // The content is restored at the top of each round, so both signals start from the same folder
    // with two files in it.
    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber);
        ASSERT_TRUE (file ("out.wav").replaceWithText (precious));

        // start returns while the tool is still running, which a plain runTool could not do.
        // finish later waits for it and collects its exit code and output.
        const auto pid = start ({ file ("in.wav").getFullPathName(),
                                  file ("out.wav").getFullPathName(),
                                  "--block",
                                  "1",
                                  "--meters",
                                  file ("meters.csv").getFullPathName(),
                                  "--plot",
                                  file ("plot.png").getFullPathName() });

        // The render has begun once its temporary output exists beside the target.
        auto rendering = false;

        // Up to 20000 looks, half a millisecond apart, so it waits at least ten seconds before
        // giving up. It ends as soon as the file is seen, and the signal then arrives early in the
        // render.
        for (int attempt = 0; attempt < 20000 && ! rendering; ++attempt)
        {
            // The input and the earlier output make two files. A third one can only come from the
            // tool.
            rendering = filesInFolder().size() > 2;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        // Without this a signal sent too early or too late would test the start or the end of the
        // program, not an interrupted render.
        ASSERT_TRUE (rendering);
        kill (pid, signalNumber);
        const auto run = finish (pid);

        // The shell's convention for a program ended by a signal: 130 for SIGINT, which is 2, and
        // 143 for SIGTERM, which is 15.
        EXPECT_EQ (run.exitCode, 128 + signalNumber);
        EXPECT_TRUE (run.err.contains ("interrupted; " + file ("out.wav").getFullPathName() + " was not written"))
            << run.err;
        EXPECT_EQ (file ("out.wav").loadFileAsString(), precious);
        // Meters and plot were asked for too, so the listing also shows that neither of them was
        // left behind half written.
        EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "out.wav" })) << "no temporary or partial file left";
    }
}

// A disk that fills up part of the way through, at every width: the render fails with the tool's
// one line and leaves neither an output nor the temporary file it was writing. A file size limit
// stands in for the full disk (with its signal ignored, a write past it fails as on a full disk).
TEST_F (RenderTool, ADiskThatFillsUpFailsTheRenderAndLeavesNoFile)
{
    // A file shorter than what the writing thread is handed at a time fills the disk only once
    // the last call to write has returned, as the output is closed.
    ASSERT_TRUE (writeWav (file ("long.wav"), alternatingNoise (2, static_cast<int> (5.0 * sampleRateHz)), 16));
    ASSERT_TRUE (writeWav (file ("short.wav"), alternatingNoise (2, static_cast<int> (0.5 * sampleRateHz)), 16));

    // The empty width stands for the default format. Together with the four others it takes the
    // failure through the dithered, undithered, integer and float ways of writing.
    for (const auto* input : { "long.wav", "short.wav" })
        for (const auto* width : { "", "--bits 16", "--bits 16 --no-dither", "--bits 32", "--float" })
        {
            SCOPED_TRACE (juce::String (input) + " " + width);
            // The trap with an empty action makes the shell ignore the signal, and the tool
            // inherits that. In the 512-byte blocks of POSIX, 100 is a limit of 51200 bytes. The
            // smallest output, half a second of 16-bit stereo, needs 96000 bytes of samples, so
            // the write fails in each case.
            const auto run = runShell ("trap '' XFSZ; ulimit -f 100; \"$QUENVAR_RENDER\" " + juce::String (width) +
                                       " " + input + " out.wav");

            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (run.err.contains ("cannot write out.wav (is the disk full?)")) << run.err;
            // Neither out.wav nor a temporary file may remain, and the inputs must still be there
            // for the next round.
            EXPECT_EQ (filesInFolder(), juce::StringArray ({ "long.wav", "short.wav" }));
        }
}

// Compares the tool's peak memory for 10 s and for 180 s of the same audio, meters and plot
// included. If it held a file's samples, the peak would grow with the length.
TEST_F (RenderTool, StreamsALongFileInBoundedMemory)
{
#if QUENVAR_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so peak memory would measure that";
#endif

    // Three minutes of stereo (35 MB as 16-bit samples, 69 MB once decoded to floats), written as
    // ten seconds over and over without holding them: a spawned child's peak counts this
    // process's own.
    const auto shortInput = alternatingNoise (2, static_cast<int> (10.0 * sampleRateHz));
    // The last argument repeats the ten seconds 18 times, which makes the three minutes without a
    // buffer of that size in this process.
    ASSERT_TRUE (writeWav (file ("long.wav"), shortInput, 16, sampleRateHz, 18));
    ASSERT_TRUE (writeWav (file ("short.wav"), shortInput, 16));

    // Both lengths run with the same options, so that the fixed cost of the plot and the plug-in
    // cancels out when the peaks are subtracted.
    auto renderOf = [this] (const juce::String& name)
    {
        return runTool ({ file (name + ".wav").getFullPathName(),
                          file (name + "-out.wav").getFullPathName(),
                          "--meters",
                          file (name + ".csv").getFullPathName(),
                          "--plot",
                          file (name + ".png").getFullPathName() });
    };

    const auto shortRun = renderOf ("short");
    const auto longRun = renderOf ("long");
    ASSERT_EQ (shortRun.exitCode, 0) << shortRun.err;
    ASSERT_EQ (longRun.exitCode, 0) << longRun.err;

    // On Linux ru_maxrss is in kilobytes, the unit of the tool's figures. It is a high-water mark
    // that does not go down again, so it has to be read before the long output is loaded below.
    rusage own {};
    getrusage (RUSAGE_SELF, &own);
    ASSERT_LT (own.ru_maxrss, shortRun.peakResidentKilobytes) << "the test's own peak would hide the tool's";
    // Reading the long output takes about 69 MB here. It stands after both runs and after
    // getrusage, so it can raise neither a child's peak nor the figure just compared.
    EXPECT_EQ (readAudio (file ("long-out.wav")).getNumSamples(), 18 * shortInput.getNumSamples());

    // The growth allowed is 8 MB, while the long file has 17 times 10 s more audio than the short
    // one, some 65 MB as floats.
    const auto growthKilobytes = longRun.peakResidentKilobytes - shortRun.peakResidentKilobytes;
    EXPECT_LT (growthKilobytes, 8 * 1024) << "peak memory " << shortRun.peakResidentKilobytes << " kB for 10 s, "
                                          << longRun.peakResidentKilobytes << " kB for 180 s";
}

// 24-bit little-endian samples after headerBytes of header, however long the header says the
// audio is: the tool's WAV on standard output (44 bytes), or ffmpeg's raw s24le (none).
juce::AudioBuffer<float> read24BitSamples (const juce::File& source, int numChannels, size_t headerBytes)
{
    juce::MemoryBlock bytes;
    source.loadFileAsData (bytes);
    // A frame is one sample of each channel: 3 bytes for mono, 6 for stereo.
    const auto frameBytes = static_cast<size_t> (3 * numChannels);
    // Sizes are unsigned, so a file shorter than its header would wrap around to a huge count
    // without this test. Bytes that do not fill a last frame are dropped by the division.
    const auto frames =
        bytes.getSize() < headerBytes ? 0 : static_cast<int> ((bytes.getSize() - headerBytes) / frameBytes);
    juce::AudioBuffer<float> audio (numChannels, frames);
    // For a file shorter than the header this pointer is not read, as there are no frames then.
    const auto* data = static_cast<const char*> (bytes.getData()) + headerBytes;

    // The samples are interleaved: in stereo, channel 1 of frame 10 starts at byte 3 * (10 * 2 +
    // 1) = 63. Dividing by 2 to the power of 23 maps the signed 24-bit range to -1 up to just
    // below 1, so 0x400000 becomes 0.5.
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            audio.setSample (
                channel,
                i,
                static_cast<float> (juce::ByteOrder::littleEndian24Bit (data + 3 * (i * numChannels + channel))) /
                    8388608.0f);

    return audio;
}

// A WAV of unknown length on a pipe ends with its last sample: no RIFF pad byte after odd-length
// data (24-bit mono, an odd sample count), which a reader takes for a broken last sample. ffmpeg
// reads the pipe's bytes without an error, for an odd count and an even one.
TEST_F (RenderTool, AWavOfUnknownLengthOnAPipeEndsWithItsLastSample)
{
    // 48001 samples of 3 bytes are 144003, an odd size for which RIFF would ask for a pad byte.
    // 48000 give 144000, where none is due.
    for (const auto samples : { 48001, 48000 })
    {
        SCOPED_TRACE (samples);
        ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (1, samples), 24));

        // tee keeps a copy of the tool's bytes as they pass to the second ffmpeg. The tool's own
        // messages go to a file, so run.err holds only what ffmpeg has to say about the stream.
        const auto run =
            runShell ("ffmpeg -nostdin -v error -i in.wav -f wav - | \"$QUENVAR_RENDER\" - - 2> render-err.txt | "
                      "tee piped.wav | ffmpeg -v error -i - -f s24le - > decoded.raw");
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "") << "ffmpeg reads the pipe without an error";
        const auto summary = file ("render-err.txt").loadFileAsString();
        EXPECT_TRUE (summary.startsWith ("standard output: 1.0 s, 24-bit, level ")) << summary;
        // For the odd count this is 44 + 144003 = 144047 bytes. A pad byte would make it 144048.
        EXPECT_EQ (file ("piped.wav").getSize(), 44 + samples * 3) << "a header of unknown length and the samples";
        // ffmpeg must also have decoded every sample, the last one included, and none beyond it.
        EXPECT_EQ (file ("decoded.raw").getSize(), samples * 3);
    }
}

// Each format that streams goes through a pipe as FFmpeg's muxers write it when they cannot seek
// back: with its tags, which come before the audio, and (but for MP3, whose pipe lacks the LAME
// header that tells a decoder the encoder's delay) the same audio as the file render's, to the
// sample, as ffmpeg decodes both.
TEST_F (RenderTool, EveryFormatThatStreamsCarriesItsTagsAndItsAudioThroughAPipe)
{
    QUENVAR_REQUIRE_FFMPEG();
    // The tag cannot be written by the test's own WAV writer, so ffmpeg makes a second file from
    // the plain one and adds the title.
    ASSERT_TRUE (writeWav (file ("plain.wav"), alternatingNoise (2, static_cast<int> (2.0 * sampleRateHz)), 24));
    ASSERT_TRUE (quenvar::testing::ffmpeg (
        { "-i", file ("plain.wav").getFullPathName(), "-metadata", "title=Take 5", file ("in.wav").getFullPathName() }));

    // Decodes to raw 32-bit floats and returns the bytes, so that comparing two results compares
    // samples without a header or tags in the way.
    auto decoded = [this] (const juce::String& name)
    {
        const auto raw = file (name + ".raw");
        quenvar::testing::ffmpeg ({ "-i", file (name).getFullPathName(), "-f", "f32le", raw.getFullPathName() });
        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        return bytes;
    };

    for (const auto* format : { "flac", "ogg", "opus", "mp3" })
    {
        SCOPED_TRACE (format);
        const auto fileName = juce::String ("file.") + format;
        const auto pipedName = juce::String ("piped.") + format;
        const auto toFile = runTool ({ file ("in.wav").getFullPathName(), file (fileName).getFullPathName(), "--quiet" });
        ASSERT_EQ (toFile.exitCode, 0) << toFile.err;
        // The extra cat makes standard output a pipe. With a plain redirection into a file the
        // tool could seek back, and the case would not be tested.
        const auto piped = runShell ("\"$QUENVAR_RENDER\" in.wav - --quiet --format " + juce::String (format) +
                                     " | cat > " + pipedName);
        ASSERT_EQ (piped.exitCode, 0) << piped.err;

        EXPECT_EQ (quenvar::testing::probe (file (pipedName)).tags["title"], "Take 5");
        const auto fromPipe = decoded (pipedName);
        // If ffmpeg could decode nothing, two empty blocks would compare equal below. This rules
        // that out.
        ASSERT_GT (fromPipe.getSize(), 0u);

        // MP3 is checked for its title and for some decoded audio only, since its pipe and file
        // versions differ in length.
        if (juce::String (format) != "mp3")
        {
            EXPECT_TRUE (fromPipe == decoded (fileName));
        }
    }
}

// ffmpeg | quenvar-render - - | ffmpeg: a pipe on both sides, so neither end can seek. What
// comes out is the audio of a file render, and standard output carries nothing else.
TEST_F (RenderTool, SitsBetweenTwoPipesWithOnlyAudioOnStandardOutput)
{
    // Takes the tool through its uses in a shell: between two pipes, on a terminal, with a plot,
    // cut short by its reader, fed with compressed audio, and feeding ffmpeg. One reference render
    // serves the comparisons of the audio.
    const auto input = alternatingNoise (2, static_cast<int> (4.0 * sampleRateHz));
    ASSERT_TRUE (writeWav (file ("in.wav"), input, 16));
    // A render from file to file with the same default options. Its 24-bit samples are what the
    // piped render has to repeat.
    const auto reference = runTool ({ file ("in.wav").getFullPathName(), file ("reference.wav").getFullPathName() });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    const auto expected = readAudio (file ("reference.wav"));

    // Through FLAC first, so that the tool's input is ffmpeg's streamed WAV of unknown length.
    const auto piped = runShell ("ffmpeg -nostdin -v error -i in.wav -f flac - | ffmpeg -v error -i - -f wav - | "
                                 "\"$QUENVAR_RENDER\" - - 2> render-err.txt | cat > piped.wav");
    ASSERT_EQ (piped.exitCode, 0) << piped.err << file ("render-err.txt").loadFileAsString();
    // Standard output carries the audio, so the summary goes to standard error, which the command
    // keeps in a file.
    const auto summary = file ("render-err.txt").loadFileAsString();
    EXPECT_TRUE (summary.startsWith ("standard output: 4.0 s, 24-bit, level ")) << summary;

    juce::MemoryBlock header;
    file ("piped.wav").createInputStream()->readIntoMemoryBlock (header, 44);
    EXPECT_EQ (header.toString().substring (0, 4), "RIFF");
    // Bytes 40 to 43 hold the size of the data chunk in a plain 44-byte header. With all bits set,
    // it says that the size was not known when the header was written, and a pipe allows no
    // correction later.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (header.getData()) + 40), 0xffffffffu)
        << "the length was unknown until the end";
    // 4 s at 48 kHz are 192000 frames of 6 bytes, so 1152000 bytes and the 44 of the header.
    EXPECT_EQ (file ("piped.wav").getSize(), 44 + input.getNumSamples() * 2 * 3) << "nothing but the WAV";
    const auto streamed = read24BitSamples (file ("piped.wav"), 2, 44);
    ASSERT_EQ (streamed.getNumSamples(), expected.getNumSamples());
    // Exact, because both renders went through the same 24-bit output format and no lossy step
    // lies between them.
    EXPECT_EQ (countDifferences (streamed, expected), 0);

    // Audio is not sent to a terminal (script gives the tool one).
    const auto onTerminal = runShell ("script -qec '\"$QUENVAR_RENDER\" in.wav -' /dev/null");
    // The -e option makes script return the exit code of the tool. What the tool writes to its
    // terminal arrives in onTerminal.out, error messages included.
    EXPECT_EQ (onTerminal.exitCode, 2);
    EXPECT_TRUE (onTerminal.out.contains ("quenvar-render: standard output is a terminal")) << onTerminal.out;

    // With standard error on a terminal and the length unknown, the progress counts seconds.
    const auto counting = runShell ("script -qec 'cat in.wav | \"$QUENVAR_RENDER\" - counted.wav' /dev/null");
    EXPECT_EQ (counting.exitCode, 0) << counting.out;
    // The line ends in a carriage return and not a line break, so the next figure overwrites it on
    // the terminal.
    EXPECT_TRUE (counting.out.contains ("0.0 s done\r")) << counting.out;
    EXPECT_TRUE (counting.out.contains ("\r\x1b[Kcounted.wav: 4.0 s, 24-bit, level ")) << "cleared before the summary";

    // The plot of an input of unknown length spans all of it, as the file's plot does: about as
    // many pixels of the output trace (green) in both.
    auto greenPixels = [this] (const char* name)
    {
        // Counts the pixels whose green exceeds both red and blue by more than 60. That leaves out
        // greys and pale colours without depending on one exact shade.
        const auto image = juce::ImageFileFormat::loadFrom (file (name));
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                count += pixel.getGreen() > pixel.getRed() + 60 && pixel.getGreen() > pixel.getBlue() + 60 ? 1 : 0;
            }

        return count;
    };
    // Both renders write the same plotted.wav, which is not looked at. Joined with &&, the command
    // fails if either render does.
    const auto plotted = runShell ("cat in.wav | \"$QUENVAR_RENDER\" - plotted.wav --quiet --plot pipe.png && "
                                   "\"$QUENVAR_RENDER\" in.wav plotted.wav --quiet --plot file.png");
    ASSERT_EQ (plotted.exitCode, 0) << plotted.err;
    const auto fromFile = greenPixels ("file.png"), fromPipe = greenPixels ("pipe.png");
    // Makes sure the trace was found at all. Otherwise two plots without a green pixel would count
    // as alike.
    EXPECT_GT (fromFile, 1000);
    EXPECT_NEAR (fromPipe, fromFile, 0.25 * fromFile);

    // A reader that stops early (head) ends the render with one line and exit code 1, also where
    // the MP3 encoder buffers what it could not write, and the temporary file of a two-pass render
    // (here in TMPDIR, the test's folder) is gone.
    for (const auto* options : { "--loudness-target -20", "--format mp3" })
    {
        SCOPED_TRACE (options);
        // A pipeline returns the status of its last command, here head, so the tool's own status
        // is saved in a file and given back by the final exit. head stops after 1000 bytes, and
        // the tool's later writes then find no reader.
        const auto cutShort =
            runShell (juce::String ("(cat in.wav | TMPDIR=\"$PWD\" \"$QUENVAR_RENDER\" - - ") + options +
                      " 2> cut-err.txt; echo $? > cut-status.txt) | head -c 1000 > /dev/null; cat cut-err.txt; "
                      "exit $(cat cut-status.txt)");
        EXPECT_EQ (cutShort.exitCode, 1);
        EXPECT_TRUE (cutShort.out.startsWith ("quenvar-render: cannot write to standard output")) << cutShort.out;
        // The summary or a second complaint from the encoder would add a line, and the user should
        // see only the one.
        EXPECT_EQ (cutShort.out.trim().indexOfChar ('\n'), -1) << cutShort.out;
        EXPECT_FALSE (filesInFolder().joinIntoString (" ").contains (".quenvar"))
            << filesInFolder().joinIntoString (" ");
    }

    // MP3 and Opus on standard input keep their length: their gapless information comes first.
    for (const auto* codec : { "mp3", "opus" })
    {
        SCOPED_TRACE (codec);
        // The -y lets ffmpeg write without asking should the file exist. cat then turns the file
        // into a stream without a known size.
        const auto run = runShell (juce::String ("ffmpeg -nostdin -v error -y -i in.wav in.") + codec + " && cat in." +
                                   codec + " | \"$QUENVAR_RENDER\" - from-pipe.wav --quiet");
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // Two samples of room, over 192000, for an encoder's delay and padding. Had they stayed
        // in, the difference would be hundreds of samples or more.
        EXPECT_NEAR (readAudio (file ("from-pipe.wav")).getNumSamples(), input.getNumSamples(), 2);
    }

    // Into ffmpeg, which reads the stream to its end; and MP3 through --format.
    for (const auto& [options, output] : { std::pair { "", "out.flac" }, std::pair { "--format mp3", "out.mp3" } })
    {
        SCOPED_TRACE (output);
        // The first ffmpeg reads the tool's stream to raw samples, whose count is checked below.
        // The second encodes those into the named file, and runs only if the first succeeded.
        const auto run = runShell (juce::String ("cat in.wav | \"$QUENVAR_RENDER\" - - --quiet ") + options +
                                   " | ffmpeg -v error -i - -f s24le - > decoded.raw && ffmpeg -v error -f s24le -ar "
                                   "48000 -ac 2 -i decoded.raw " +
                                   output);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        const auto decoded = read24BitSamples (file ("decoded.raw"), 2, 0);
        // A pipe cannot take back the MP3's gapless tag, so there its encoder delay stays in.
        EXPECT_NEAR (decoded.getNumSamples(), input.getNumSamples(), juce::String (output) == "out.mp3" ? 2400 : 0);
        // Lossy coding changes the samples, so the audio is compared by alignment and correlation
        // with the reference and not for equality.
        const auto alignment = align (expected, decoded);
        EXPECT_GT (alignment.correlation, 0.5);
    }
}

// MP3 and Opus written by the tool line up with its WAV render, both decoded by ffmpeg at 48 kHz;
// read back by the tool they keep their length. A 44.1 kHz render goes into Opus at 48 kHz.
TEST_F (RenderTool, Mp3AndOpusRoundTripsLineUpWithTheWavRender)
{
    // One lossy output with the rate of its input. An empty bitrate leaves the choice to the tool,
    // and an expectedKbps of 0 skips the bitrate check.
    struct Case
    {
        const char* output;
        double inputRateHz;
        const char* bitrate;
        double expectedKbps; // MP3 only: ffprobe reads the constant bitrate from its frames
    };

    // The first row fixes the default of 128 kb/s for stereo MP3 at 48 kHz, the second shows that
    // --bitrate is obeyed. The last one has to change the rate from 44.1 to 48 kHz on its way into
    // Opus.
    for (const auto& [output, inputRateHz, bitrate, expectedKbps] : { Case { "out.mp3", 48000.0, "", 128.0 },
                                                                      Case { "fast.mp3", 48000.0, "192", 192.0 },
                                                                      Case { "out.opus", 48000.0, "", 0.0 },
                                                                      Case { "from44.opus", 44100.0, "64", 0.0 } })
    {
        SCOPED_TRACE (output);
        const auto input = alternatingNoise (2, static_cast<int> (3.0 * inputRateHz));
        ASSERT_TRUE (writeWav (file ("in.wav"), input, 16, inputRateHz));
        // Made anew in each round from the input of that round, since the rate can differ.
        ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("reference.wav").getFullPathName() }).exitCode,
                   0);

        juce::StringArray arguments { file ("in.wav").getFullPathName(), file (output).getFullPathName() };

        if (juce::String (bitrate).isNotEmpty())
            arguments.addArray ({ "--bitrate", bitrate });

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.startsWith (file (output).getFullPathName() + ": 3.0 s")) << run.out;

        // Both files go through the same decoder to 48 kHz, so that lengths and lags are counted
        // in the same samples. Three seconds are 144000 frames whatever the input's rate was.
        auto decodeAt48k = [this] (const juce::String& name)
        {
            const auto decode =
                runShell ("ffmpeg -nostdin -v error -i " + name + " -ar 48000 -f s24le - > decoded.raw");
            EXPECT_EQ (decode.exitCode, 0) << decode.err;
            return read24BitSamples (file ("decoded.raw"), 2, 0);
        };

        const auto expected = decodeAt48k ("reference.wav");
        const auto decoded = decodeAt48k (output);
        EXPECT_NEAR (decoded.getNumSamples(), expected.getNumSamples(), 2);
        const auto alignment = align (expected, decoded);
        // Two samples are about 0.04 ms. An encoder delay that was not taken out would give a far
        // larger lag.
        EXPECT_LE (std::abs (alignment.lagSamples), 2);
        EXPECT_GT (alignment.correlation, 0.5);

        if (expectedKbps > 0.0)
        {
            // ffprobe prints only the number, in bits per second, so 128 kb/s has to read as
            // 128000.
            const auto probe =
                runShell (juce::String ("ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 ") + output);
            EXPECT_EQ (probe.out.trim().getDoubleValue(), expectedKbps * 1000.0);
        }

        // Read back, also under a name that does not say what it is: the content decides.
        ASSERT_TRUE (file (output).copyFileTo (file ("misnamed.wav")));

        // The second name is a copy of the same bytes with an extension that contradicts them.
        // Both must be read and give the same length.
        for (const auto* name : { output, "misnamed.wav" })
        {
            const auto back =
                runTool ({ file (name).getFullPathName(), file ("back.wav").getFullPathName(), "--quiet" });
            ASSERT_EQ (back.exitCode, 0) << name << ": " << back.err;
            // expected is at 48 kHz, and so is the audio read back: the MP3 inputs have that rate,
            // and Opus decodes to it even when its source had 44.1 kHz.
            EXPECT_NEAR (readAudio (file ("back.wav")).getNumSamples(), expected.getNumSamples(), 2) << name;
        }
    }
}

// The tool's own MP3 of 30 s reads back to the sample, as ffmpeg decodes it, by name, on standard
// input from the file and through a pipe, where a stream's size is unknown: LAME's header gives
// the encoder's delay and padding, and both are dropped. Each reading renders the same samples.
TEST_F (RenderTool, ItsOwnMp3ReadsBackToTheSampleByNameAndOnStandardInput)
{
    // Thirty seconds are 1440000 samples, and all lengths below are compared with this number
    // exactly.
    constexpr int length = 30 * 48000;
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, length), 16));
    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("ours.mp3").getFullPathName(), "--quiet" }).exitCode,
               0);

    // ffmpeg judges the file first. If this fails the fault lies in what was written, and if only
    // the readings below fail it lies in reading it back.
    const auto decode = runShell ("ffmpeg -nostdin -v error -i ours.mp3 -f s24le - > decoded.raw");
    ASSERT_EQ (decode.exitCode, 0) << decode.err;
    EXPECT_EQ (read24BitSamples (file ("decoded.raw"), 2, 0).getNumSamples(), length);

    // The first entry must stay first, because its output is the reference for the other two. The
    // second gives standard input as a file that can be seeked, the third as a pipe that cannot.
    const std::pair<const char*, const char*> readings[] = {
        { "by-name.wav", "exec \"$QUENVAR_RENDER\" ours.mp3 by-name.wav --quiet" },
        { "redirected.wav", "exec \"$QUENVAR_RENDER\" - redirected.wav --quiet < ours.mp3" },
        { "piped.wav", "cat ours.mp3 | \"$QUENVAR_RENDER\" - piped.wav --quiet" },
    };

    for (const auto& [output, command] : readings)
    {
        SCOPED_TRACE (command);
        const auto run = runShell (command);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        const auto rendered = readAudio (file (output));
        ASSERT_EQ (rendered.getNumSamples(), length);
        // On the first round this is the output just rendered, so that round checks the length
        // only.
        const auto byName = readAudio (file (readings[0].first));

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (rendered.getReadPointer (channel),
                                    byName.getReadPointer (channel),
                                    sizeof (float) * length),
                       0);
    }
}

// WAV and AIFF in a coding other than PCM (mu-law, A-law, IMA ADPCM) render
// as ffmpeg's own decoding of it (as 16-bit PCM) does, in length and level.
TEST_F (RenderTool, WavAndAiffInCodingsJuceLacksRenderAsTheirDecoding)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (writeWav (file ("pcm.wav"), alternatingNoise (2, static_cast<int> (6.0 * sampleRateHz)), 16));

    // Each coding with the file name that carries it. The AIFF-C row uses the same mu-law as the
    // first, so it tests the container.
    for (const auto& [coded, codec] : { std::pair { "mulaw.wav", "pcm_mulaw" },
                                        std::pair { "alaw.wav", "pcm_alaw" },
                                        std::pair { "ima.wav", "adpcm_ima_wav" },
                                        std::pair { "mulaw.aifc", "pcm_mulaw" } })
    {
        SCOPED_TRACE (coded);
        ASSERT_TRUE (quenvar::testing::ffmpeg (
            { "-i", file ("pcm.wav").getFullPathName(), "-c:a", codec, file (coded).getFullPathName() }));
        // The reference for this round: the coded file decoded by ffmpeg to 16-bit PCM, which
        // already has the coding's losses in it. The render is thus compared with a render of the
        // same lossy audio, not of the clean original.
        ASSERT_TRUE (quenvar::testing::ffmpeg (
            { "-i", file (coded).getFullPathName(), "-c:a", "pcm_s16le", file ("decoded.wav").getFullPathName() }));

        // The output's name is built from the whole input name, so "decoded.wav" becomes
        // "out-decoded.wav.wav", which is read under that name below.
        for (const auto* input : { coded, "decoded.wav" })
        {
            const auto run = runTool ({ file (input).getFullPathName(),
                                        file (juce::String ("out-") + input + ".wav").getFullPathName(),
                                        "--quiet" });
            ASSERT_EQ (run.exitCode, 0) << input << ": " << run.err;
        }

        const auto rendered = readAudio (file (juce::String ("out-") + coded + ".wav"));
        const auto expected = readAudio (file ("out-decoded.wav.wav"));
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
        // The RMS level of the whole first channel in dB. A wrong scale in a decoder, even with
        // the right shape, would show here.
        const auto levelDb = [] (const juce::AudioBuffer<float>& audio)
        { return juce::Decibels::gainToDecibels (audio.getRMSLevel (0, 0, audio.getNumSamples())); };
        EXPECT_NEAR (levelDb (rendered), levelDb (expected), 0.1);
        const auto alignment = align (expected, rendered);
        // No shift at all is allowed, since these codings have no encoder delay to make up for.
        EXPECT_EQ (alignment.lagSamples, 0);
        EXPECT_GT (alignment.correlation, 0.99);
    }
}

// Damaged MP3, Opus, W64 and RF64 files (cut short, a broken header, bytes overwritten at random)
// either render or fail with one line and exit code 1: no crash, no hang, nothing left behind.
TEST_F (RenderTool, DamagedMp3OpusW64AndRf64InputsRenderOrFailWithOneLine)
{
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (sampleRateHz)), 16));

    // One sound file of each kind, made by ffmpeg from the same second of noise. The option for
    // RF64 forces that header, which a file this small would not need.
    const std::pair<const char*, const char*> seeds[] = {
        { "seed.mp3", "-c:a libmp3lame" },
        { "seed.opus", "-c:a libopus" },
        { "seed.w64", "-c:a pcm_s24le -f w64" },
        { "seed.rf64", "-c:a pcm_s16le -rf64 always -f wav" },
    };

    for (const auto& [name, options] : seeds)
        ASSERT_EQ (runShell (juce::String ("ffmpeg -nostdin -v error -i in.wav ") + options + " " + name).exitCode, 0);

    // A kind of damage: its name for the trace, and a function that changes the bytes in place.
    // The name also decides how many variants are run.
    struct Damage
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> apply;
    };

    // A fixed seed, so that a failure can be repeated. The generator is shared by all files and
    // variants, so each gets other bytes, and adding or moving a case changes the damage done in
    // those after it.
    juce::Random random (1014);
    const Damage damages[] = {
        { "empty", [] (juce::MemoryBlock& bytes) { bytes.setSize (0); } },
        { "header only", [] (juce::MemoryBlock& bytes) { bytes.setSize (std::min<size_t> (bytes.getSize(), 100)); } },
        { "cut in half", [] (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() / 2); } },
        { "first bytes zeroed",
          [] (juce::MemoryBlock& bytes)
          { std::fill_n (static_cast<char*> (bytes.getData()), std::min<size_t> (bytes.getSize(), 32), 0); } },
        { "header scrambled",
          [&random] (juce::MemoryBlock& bytes)
          {
              // Starts at byte 8 and stops before 96, so the first eight bytes, which tell what
              // kind of file it is, survive for most of the formats.
              for (size_t i = 8; i < std::min<size_t> (bytes.getSize(), 96); ++i)
                  bytes[i] = static_cast<char> (random.nextInt (256));
          } },
        { "random bytes overwritten",
          [&random] (juce::MemoryBlock& bytes)
          {
              // Forty bytes anywhere in the file, possibly one of them twice. nextInt needs an
              // upper bound above 0, which holds because this works on a copy of a whole seed
              // file.
              for (int i = 0; i < 40; ++i)
                  bytes[random.nextInt (static_cast<int> (bytes.getSize()))] = static_cast<char> (random.nextInt (256));
          } },
    };

    auto rendered = 0, refused = 0;

    for (const auto& [seedName, options] : seeds)
    {
        // The undamaged bytes are kept in memory and copied for each variant, so damage does not
        // add up from one to the next.
        juce::MemoryBlock seed;
        ASSERT_TRUE (file (seedName).loadFileAsData (seed));
        // The damaged file keeps the extension of its format, so that only its content is wrong.
        const auto damagedName = "damaged" + file (seedName).getFileExtension();

        for (const auto& [what, apply] : damages)
        {
            // Cuts and zeroed bytes give the same result each time, so once is enough. Overwriting
            // at random places is tried three times, with other places and values.
            for (int variant = 0; variant < (juce::String (what).startsWith ("random") ? 3 : 1); ++variant)
            {
                SCOPED_TRACE (juce::String (seedName) + ", " + what + " " + juce::String (variant));
                auto damaged = seed;
                apply (damaged);

                ASSERT_TRUE (file (damagedName).replaceWithData (damaged.getData(), damaged.getSize()));
                // Listed after the damaged file is written and before the tool starts, so it is
                // the state a refused run has to leave behind.
                const auto before = filesInFolder();
                const auto pid = start ({ file (damagedName).getFullPathName(), file ("out.wav").getFullPathName() });

                // A hang is a failure too: give it far longer than a render of one second takes.
                siginfo_t exited {};
                for (int waited = 0; waited < 60000; waited += 10)
                {
                    // WNOHANG makes waitid return 0 also when the child is still running, with the
                    // process id left at 0, hence the second test. WNOWAIT leaves the child to be
                    // collected, which finish does below.
                    if (waitid (P_PID, static_cast<id_t> (pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        exited.si_pid == pid)
                        break;

                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }

                // The failure is recorded and the child killed, so that finish has an ended
                // process to collect and does not wait for the hung one.
                if (exited.si_pid != pid)
                {
                    kill (pid, SIGKILL);
                    ADD_FAILURE() << "still running after a minute";
                }

                const auto run = finish (pid);
                // A crash or a sanitizer's stop would be expected to give some other code than
                // these two, which are the tool's own for success and failure.
                ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << run.exitCode << ": " << run.err;

                if (run.exitCode == 0)
                {
                    ++rendered;
                    juce::AudioFormatManager formats;
                    formats.registerBasicFormats();
                    EXPECT_NE (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file ("out.wav"))),
                               nullptr)
                        << "a WAV, if an empty one";
                    // A success may add out.wav and nothing else. The list is sorted again after
                    // the addition, because the listing it is compared with is in order.
                    auto expected = before;
                    expected.addIfNotAlreadyThere ("out.wav");
                    expected.sort (false);
                    EXPECT_EQ (filesInFolder(), expected);
                    // Removed so that the next variant starts without an output. Otherwise a
                    // refused run could leave a file behind and go unnoticed.
                    file ("out.wav").deleteFile();
                }
                else
                {
                    ++refused;
                    EXPECT_TRUE (run.err.startsWith ("quenvar-render: ")) << run.err;
                    EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
                    EXPECT_EQ (filesInFolder(), before) << "nothing left behind";
                }
            }
        }
    }

    // Both outcomes occur: a damaged header is refused, a few damaged frames still decode.
    std::cout << rendered << " damaged files rendered, " << refused << " refused" << std::endl;
    // If each file were refused, or each rendered, half of the checks in the loop would not have
    // run.
    EXPECT_GT (rendered, 0);
    EXPECT_GT (refused, 0);
}

// Metadata chunks that JUCE's WAV reader would trip over: iXML text that is not UTF-8 (its XML
// reader reads past the end of it: AddressSanitizer stops the tool) and cue labels whose LIST
// chunk the end of the file cuts off (it never returns). The audio is levelled as usual, without
// them.
TEST_F (RenderTool, DamagedMetadataChunksAreSkippedAndTheAudioLevelled)
{
    const auto input = alternatingNoise (2, 4800);

    // Writes a good WAV, appends one chunk to it, and corrects the RIFF size to match. claimedSize
    // is what the chunk's header says. When it exceeds the body, the file ends inside the chunk.
    auto withChunk = [&] (const char* name, const char* id, std::string_view body, size_t claimedSize)
    {
        const auto wav = file (name);
        EXPECT_TRUE (writeWav (wav, input, 24));
        juce::MemoryBlock bytes;
        wav.loadFileAsData (bytes);
        // The second argument makes the stream append to the bytes already in the block instead of
        // overwriting them.
        juce::MemoryOutputStream out (bytes, true);
        out.write (id, 4);
        out.writeInt (static_cast<int> (claimedSize));
        out.write (body.data(), body.size());

        // RIFF chunks start at even offsets, so a whole chunk of odd size gets a pad byte. The
        // iXML text has 37 bytes and needs one. A cut chunk gets none, since the file is meant to
        // end there.
        if (claimedSize == body.size() && body.size() % 2 != 0)
            out.writeByte (0);

        // JUCE's stream may have made the block larger than what was written. The flush trims it,
        // and only then is the block's size right for the sum below.
        out.flush();
        // The size without the first eight bytes, plus what the chunk claims but does not have.
        // For the cut chunk that is 1000 - 8 = 992, so the RIFF header agrees with the chunk's
        // claim and only the end of the file contradicts both.
        const auto riffSize =
            static_cast<juce::uint32> (bytes.getSize() - 8 + claimedSize - std::min (claimedSize, body.size()));
        // Bytes 4 to 7 hold the RIFF size, low byte first. Copying the integer as it lies in
        // memory therefore relies on a little-endian machine.
        std::memcpy (static_cast<char*> (bytes.getData()) + 4, &riffSize, 4);
        wav.replaceWithData (bytes.getData(), bytes.getSize());
        return wav;
    };

    // The byte 0xe1 announces a sequence of several bytes in UTF-8, but an ordinary "<" follows
    // it, so the text cannot be valid.
    constexpr std::string_view notUtf8 = "<BWFXML><PROJECT>P</PROJECT\xe1</BWFXML>";
    const juce::File inputs[] = {
        withChunk ("ixml.wav", "iXML", notUtf8, notUtf8.size()),
        withChunk ("cut.wav", "LIST", "adtllabl", 1000),
    };

    // Success and the full length are asked of both files: the damaged chunk lies after the audio,
    // so no sample is lost with it.
    for (const auto& damaged : inputs)
    {
        SCOPED_TRACE (damaged.getFileName());
        const auto run = runTool ({ damaged.getFullPathName(), file ("out.wav").getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (readAudio (file ("out.wav")).getNumSamples(), input.getNumSamples());
    }
}

// A location recorder's Broadcast WAV, made by ffmpeg: the levelled file must find its place on
// the timeline again, whatever format it is written in.
TEST_F (RenderTool, KeepsTheInputsMetadataUnlessToldNotAndTheAudioStaysTheSame)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto input = file ("recorder.wav");
    // Three seconds of pink noise with a fixed seed and a bext chunk. The time reference counts
    // samples since midnight, so 172800000 at 48 kHz is 3600 s, one o'clock. The value has to come
    // through unchanged.
    ASSERT_TRUE (quenvar::testing::ffmpeg ({ "-f",
                                             "lavfi",
                                             "-i",
                                             "anoisesrc=d=3:c=pink:a=0.05:seed=7",
                                             "-ar",
                                             "48000",
                                             "-c:a",
                                             "pcm_s24le",
                                             "-write_bext",
                                             "1",
                                             "-metadata",
                                             "time_reference=172800000",
                                             "-metadata",
                                             "originator=Field recorder 7",
                                             "-metadata",
                                             "title=Scene 4 take 2",
                                             input.getFullPathName() }));

    for (const auto* extension : { ".wav", ".flac" })
    {
        SCOPED_TRACE (extension);
        const auto kept = file (juce::String ("kept") + extension);
        const auto dropped = file (juce::String ("dropped") + extension);
        // Two renders of the same input, differing only in --no-metadata. Each serves as the check
        // on the other: tags in one and none in the other, with equal audio.
        ASSERT_EQ (runTool ({ input.getFullPathName(), kept.getFullPathName(), "--quiet" }).exitCode, 0);
        ASSERT_EQ (
            runTool ({ input.getFullPathName(), dropped.getFullPathName(), "--quiet", "--no-metadata" }).exitCode,
            0);

        const auto keptTags = quenvar::testing::probe (kept).tags;
        EXPECT_EQ (keptTags["time_reference"], "172800000");
        EXPECT_EQ (keptTags["title"], "Scene 4 take 2");
        // The coding history is not in the input. The tool adds its own line, which names the
        // settings used, here the default minimum of -24 dB.
        EXPECT_TRUE (keptTags["coding_history"].contains ("T=levelled by Quenvar (quenvar-render): min -24.0 dB;"))
            << keptTags["coding_history"];

        const auto droppedTags = quenvar::testing::probe (dropped).tags;
        // Asks for the keys and not for empty values, so a tag that was written but left blank
        // would fail as well.
        EXPECT_FALSE (droppedTags.containsKey ("time_reference"));
        EXPECT_FALSE (droppedTags.containsKey ("title"));
        EXPECT_FALSE (droppedTags.containsKey ("coding_history"));

        const auto keptAudio = readAudio (kept);
        // The length is fixed before the samples are compared, so that two empty files cannot pass
        // as equal.
        ASSERT_EQ (keptAudio.getNumSamples(), 3 * 48000);
        EXPECT_EQ (countDifferences (keptAudio, readAudio (dropped)), 0);
    }

    // MP3 holds ID3 tags only: the title goes along, the broadcast fields have no place there.
    const auto keptMp3 = file ("kept.mp3");
    const auto droppedMp3 = file ("dropped.mp3");
    ASSERT_EQ (runTool ({ input.getFullPathName(), keptMp3.getFullPathName(), "--quiet" }).exitCode, 0);
    ASSERT_EQ (runTool ({ input.getFullPathName(), droppedMp3.getFullPathName(), "--quiet", "--no-metadata" }).exitCode,
               0);
    EXPECT_EQ (quenvar::testing::probe (keptMp3).tags["title"], "Scene 4 take 2");
    EXPECT_FALSE (quenvar::testing::probe (droppedMp3).tags.containsKey ("title"));

    // A loudness target writes the output in a second pass: it carries the metadata too, with
    // one line of coding history, and does the dither once.
    const auto normalised = file ("normalised.wav");
    const auto run =
        runTool ({ input.getFullPathName(), normalised.getFullPathName(), "--loudness-target", "-20", "--bits", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains (" s, 16-bit, TPDF dither, level ")) << run.out;

    const auto tags = quenvar::testing::probe (normalised).tags;
    EXPECT_EQ (tags["time_reference"], "172800000");
    EXPECT_EQ (tags["title"], "Scene 4 take 2");
    const auto history = tags["coding_history"];
    // First and last occurrence at the same place mean that the text is there at most once. The
    // next check shows that it is there at all.
    EXPECT_EQ (history.indexOf ("levelled by Quenvar"), history.lastIndexOf ("levelled by Quenvar")) << history;
    // The line describes the file as finally written, with 16 bits, and not the float file of the
    // first pass.
    EXPECT_TRUE (history.contains ("A=PCM,F=48000,W=16,M=mono,T=levelled by Quenvar")) << history;

    // The line records the gain the summary reports, to the hundredth of a dB.
    const auto summaryGain =
        run.out.fromFirstOccurrenceOf ("normalised by ", false, false).upToFirstOccurrenceOf (" dB", false, false);
    // Takes the number between the words before it and the unit after it. A change of wording in
    // the tool gives an empty string here, and the next two checks then fail with the whole text.
    const auto historyGain = history.fromFirstOccurrenceOf ("then normalised by ", false, false)
                                 .upToFirstOccurrenceOf (" dB (target -20.0 LUFS)", false, false);
    ASSERT_TRUE (summaryGain.isNotEmpty()) << run.out;
    // Two characters after the point mean hundredths of a dB in the history.
    ASSERT_EQ (historyGain.fromFirstOccurrenceOf (".", false, false).length(), 2) << history;
    EXPECT_NEAR (historyGain.getDoubleValue(), summaryGain.getDoubleValue(), 0.05) << history;
}

// The four-character IDs of a RIFF file's chunks, sorted, the padding (JUNK) left out.
juce::StringArray chunkIdsOf (const juce::File& wav)
{
    // Walks from chunk to chunk by their sizes and does not look at their content. The IDs are
    // sorted, so a different order of chunks in the output counts as equal, but a chunk that
    // appears twice is listed twice.
    juce::StringArray ids;
    juce::FileInputStream in (wav);

    // Starts at 12, behind "RIFF", the size and "WAVE". It ends at the end of the file, and a file
    // that cannot be opened gives an empty list.
    for (juce::int64 position = 12; in.openedOk() && in.setPosition (position) && ! in.isExhausted();)
    {
        char id[4] {};

        if (in.read (id, 4) != 4)
            break;

        // Read as signed and turned into unsigned, so that sizes from 2 GB up do not move the
        // position backwards.
        const auto size = static_cast<juce::uint32> (in.readInt());

        if (juce::String (id, 4) != "JUNK")
            ids.add (juce::String (id, 4));

        // Eight bytes of ID and size, the content, and a pad byte when the size is odd: a chunk of
        // 37 bytes moves the position by 46.
        position += 8 + size + (size & 1);
    }

    ids.sort (false);
    return ids;
}

// A WAV output holds only the chunks its input did (none of a sampler's, say), the same audio as
// without metadata, on each path that writes WAV.
TEST_F (RenderTool, AWavOutputHoldsNoChunkItsInputLacked)
{
    QUENVAR_REQUIRE_FFMPEG();
    const juce::StringArray noise { "-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:a=0.1:seed=3", "-ar", "48000" };
    // Three inputs with more metadata each time. The bitexact flag in the first keeps ffmpeg from
    // writing its own name into the file, which would add a chunk for metadata.
    const std::pair<const char*, juce::StringArray> inputs[] = {
        { "plain.wav", { "-fflags", "+bitexact" } },
        { "tagged.wav", { "-metadata", "title=Scene 1" } },
        { "broadcast.wav", { "-write_bext", "1", "-metadata", "time_reference=96000", "-metadata", "title=Take 3" } },
    };
    // The four ways to a WAV that are tried: the default, the second pass of a loudness target,
    // 32-bit integers and floats.
    const juce::StringArray renders[] = { {}, { "--loudness-target", "-20" }, { "--bits", "32" }, { "--float" } };

    for (const auto& [name, metadata] : inputs)
    {
        auto arguments = noise;
        arguments.addArray (metadata);
        arguments.add (file (name).getFullPathName());
        ASSERT_TRUE (quenvar::testing::ffmpeg (arguments));
        const auto inputIds = chunkIdsOf (file (name));
        // Shows that the walk over the chunks worked on this input. An empty list would otherwise
        // be compared with whatever the tool wrote.
        ASSERT_TRUE (inputIds.contains ("data")) << inputIds.joinIntoString (" ");

        for (const auto& options : renders)
        {
            SCOPED_TRACE (juce::String (name) + " " + options.joinIntoString (" "));
            // The output must stay at index 2, because the second command is a copy of this one
            // with that entry replaced. The options are added first, so both commands get them.
            juce::StringArray kept { "--quiet", file (name).getFullPathName(), file ("kept.wav").getFullPathName() };
            kept.addArray (options);
            auto dropped = kept;
            dropped.set (2, file ("dropped.wav").getFullPathName());
            dropped.add ("--no-metadata");
            ASSERT_EQ (runTool (kept).exitCode, 0);
            ASSERT_EQ (runTool (dropped).exitCode, 0);

            // Compared as joined text, so that a failure prints both lists on one line.
            EXPECT_EQ (chunkIdsOf (file ("kept.wav")).joinIntoString (" "), inputIds.joinIntoString (" "));
            // The ID "fmt " has a space as its fourth character, hence the space at the end of the
            // expected text.
            EXPECT_EQ (chunkIdsOf (file ("dropped.wav")).joinIntoString (" "), "data fmt ");
            EXPECT_EQ (countDifferences (readAudio (file ("kept.wav")), readAudio (file ("dropped.wav"))), 0);
            // The right chunk could still have the wrong content, so the title is compared too.
            // For the plain input both sides are empty.
            EXPECT_EQ (quenvar::testing::probe (file ("kept.wav")).tags["title"],
                       quenvar::testing::probe (file (name)).tags["title"]);
        }
    }
}

TEST_F (RenderTool, SixteenBitOutputIsDitheredTheSameWayEveryTimeUnlessToldNot)
{
    // The last of the four stretches is near -80 dB, where 16-bit steps matter; a range of 1 dB
    // keeps the loudest below full scale, so that no clipping adds to the error.
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (12.0 * sampleRateHz)), 24));
    const auto in = file ("in.wav").getFullPathName();

    // Renders the same input with the small range and the given options, and returns the summary,
    // since several callers only want to see what it says about the width and the dither.
    auto render = [&] (const char* name, const juce::StringArray& options)
    {
        juce::StringArray arguments { in, file (name).getFullPathName(), "--range", "1" };
        arguments.addArray (options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return run.out;
    };

    EXPECT_TRUE (render ("wide.wav", { "--float" }).contains (": 12.0 s, 32-bit float, level "));
    EXPECT_TRUE (render ("a.wav", { "--bits", "16" }).contains (": 12.0 s, 16-bit, TPDF dither, level "));
    // The same command as for a.wav. The files must come out identical byte for byte, which can
    // only be if the dither's noise starts from the same point in each run.
    render ("b.wav", { "--bits", "16" });
    EXPECT_TRUE (render ("plain.wav", { "--bits", "16", "--no-dither" }).contains ("16-bit, no dither"));

    EXPECT_TRUE (file ("a.wav").hasIdenticalContentTo (file ("b.wav")));

    // Against the float render: TPDF dither leaves 0.5 step RMS (-96.3 dB) and at most 1.5 steps;
    // rounding without dither never more than half a step.
    const auto wide = readAudio (file ("wide.wav"));

    // The deviation from the float render: its RMS in dB relative to full scale, and its largest
    // value in 16-bit steps of 1 / 32768.
    struct Error
    {
        double rmsDb;
        double largestSteps;
    };

    auto errorOf = [&] (const char* name)
    {
        const auto narrow = readAudio (file (name));
        double sum = 0.0;
        double largest = 0.0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < wide.getNumSamples(); ++i)
            {
                // Taken in double precision, so that subtracting two nearly equal samples and
                // summing over a million squares adds no rounding that matters.
                const auto error = static_cast<double> (narrow.getSample (channel, i)) - wide.getSample (channel, i);
                sum += error * error;
                largest = std::max (largest, std::abs (error) * 32768.0);
            }

        // The sum runs over two channels, hence twice the number of samples. JUCE's conversion has
        // a floor of -100 dB by default, so a smaller error is reported as -100.
        return Error { juce::Decibels::gainToDecibels (std::sqrt (sum / (2.0 * wide.getNumSamples()))), largest };
    };

    const auto dithered = errorOf ("a.wav");
    // Half a step is 1 / 65536, and 20 * log10 of that is -96.3 dB.
    EXPECT_NEAR (dithered.rmsDb, -96.3, 0.3);
    EXPECT_LT (dithered.largestSteps, 1.5 + 1.0e-6);
    // Rounding alone stays within half a step, so an error of more than one step shows that dither
    // was really added.
    EXPECT_GT (dithered.largestSteps, 1.0);

    const auto rounded = errorOf ("plain.wav");
    // Plain rounding has an RMS of about 0.29 step, near -101 dB, which the conversion's floor
    // turns into -100. Either value is clear of the dithered -96.3.
    EXPECT_LT (rounded.rmsDb, -99.0);
    EXPECT_LE (rounded.largestSteps, 0.5 + 1.0e-6);
}

// --- Loudness ------------------------------------------------------------------------------------

quenvar::render::LoudnessFigures measureLoudness (const juce::File& audioFile)
{
    // Measures a finished file with the meter class itself, in one call for the whole audio. The
    // tests hold the tool's figures against these, so the tool's reports are judged by what was
    // really written.
    const auto audio = readAudio (audioFile);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (audioFile));
    // The separate reader is needed only for the sample rate, which the audio buffer does not
    // carry and on which the meter's measurement depends.
    quenvar::render::LoudnessMeter meter (reader->sampleRate, audio.getNumChannels());
    meter.add (audio, audio.getNumSamples());
    return meter.figures();
}

juce::var readReport (const juce::File& report)
{
    // Text that is not valid JSON gives a void value. Looking up a key in it is again void, and
    // numberIn reports that.
    return juce::JSON::parse (report.loadFileAsString());
}

double numberIn (const juce::var& object, const char* key)
{
    // A missing key or a null would turn into 0 in the conversion below and could pass a
    // comparison with 0. Whole numbers may be parsed as integers, so both kinds are accepted.
    EXPECT_TRUE (object[key].isDouble() || object[key].isInt()) << key << " in " << juce::JSON::toString (object);
    return static_cast<double> (object[key]);
}

int samplesBeyondFullScale (const juce::AudioBuffer<float>& audio)
{
    auto count = 0;

    // Exactly 1.0 is not counted, only what lies beyond it. The count runs over all channels, as
    // the tool's count of clipped samples is expected to do.
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += std::abs (audio.getSample (channel, i)) > 1.0f ? 1 : 0;

    return count;
}

// Lets the tool write a report and a summary, then measures both files again with measureLoudness
// and expects the same figures in all three places.
TEST_F (RenderTool, ReportsTheLoudnessOfInputAndOutputAsTheMeterMeasuresTheFiles)
{
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (24.0 * sampleRateHz)), 24));

    const auto run = runTool ({ file ("in.wav").getFullPathName(),
                                file ("out.wav").getFullPathName(),
                                "--float",
                                "--report",
                                file ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "") << "a float output clips nothing";

    const auto report = readReport (file ("report.json"));
    const auto input = measureLoudness (file ("in.wav"));
    const auto output = measureLoudness (file ("out.wav"));
    // Silence has no integrated loudness, so the values are optional. They are dereferenced below
    // and have to be there.
    ASSERT_TRUE (input.integratedLufs.has_value() && output.integratedLufs.has_value());

    for (const auto& [side, figures] : { std::pair { "input", input }, std::pair { "output", output } })
    {
        SCOPED_TRACE (side);
        const auto& object = report[side];
        EXPECT_NEAR (numberIn (object, "durationSeconds"), 24.0, 0.005);
        // The report gives hundredths, so rounding can take 0.005 away from the measured value,
        // and 0.006 allows just that.
        EXPECT_NEAR (numberIn (object, "integratedLufs"), *figures.integratedLufs, 0.006);
        EXPECT_NEAR (numberIn (object, "loudnessRangeLu"), figures.loudnessRangeLu, 0.006);
        EXPECT_NEAR (numberIn (object, "truePeakDbtp"), figures.truePeakDbtp, 0.006);
        EXPECT_NEAR (numberIn (object, "samplePeakDbfs"), figures.samplePeakDbfs, 0.006);
    }

    EXPECT_EQ (numberIn (report["output"], "clippedSamples"), 0);
    // No target was given, so this part of the report is null and not a set of zeros.
    EXPECT_TRUE (report["normalisation"].isVoid());

    const auto& gain = report["gain"];
    // The gain must have moved, and the shares below must lie well inside 0 and 100 percent.
    // Figures that were not filled in would fail here.
    EXPECT_LT (numberIn (gain, "smallestDb"), numberIn (gain, "largestDb"));
    EXPECT_GT (numberIn (gain, "percentHolding"), 5.0) << "the quietest stretch holds";
    EXPECT_LT (numberIn (gain, "percentHolding"), 50.0);
    EXPECT_GT (numberIn (gain, "percentInTargetWindow"), 5.0);
    EXPECT_LT (numberIn (gain, "percentInTargetWindow"), 95.0);
    EXPECT_EQ (numberIn (report["settings"], "maxDb"), -14.0);

    // The bundle that rendered it, as --version names the one in use.
    const auto& plugin = report["plugin"];
    EXPECT_EQ (plugin["name"].toString(), "Quenvar");
    // The two commands must agree on the plug-in's version and on the bundle's path, which the
    // next line also finds on the disk.
    EXPECT_TRUE (runTool ({ "--version" })
                     .out.contains ("plug-in: Quenvar " + plugin["version"].toString() + ", " +
                                    plugin["bundle"].toString() + "\n"));
    EXPECT_TRUE (juce::File (plugin["bundle"].toString()).isDirectory());

    // Builds the text from the test's own measurements with one decimal, and a plus sign for a
    // peak of 0 dB or more. It must appear in the summary word for word.
    const auto loudness = "loudness " + juce::String (*input.integratedLufs, 1) + " -> " +
                          juce::String (*output.integratedLufs, 1) + " LUFS, true peak " +
                          (output.truePeakDbtp >= 0.0 ? "+" : "") + juce::String (output.truePeakDbtp, 1) + " dBTP";
    EXPECT_TRUE (run.out.contains (loudness)) << run.out << " should contain " << loudness;
}

TEST_F (RenderTool, GivesSilenceNoLoudnessInMonoAt44100Hz)
{
    // Three seconds of zeros, 132300 samples. Loudness has no finite value here, so each place
    // that prints, reports or computes with it has to cope.
    juce::AudioBuffer<float> silence (1, 44100 * 3);
    silence.clear();
    ASSERT_TRUE (writeWav (file ("in.wav"), silence, 16, 44100.0));

    const auto run = runTool ({ file ("in.wav").getFullPathName(),
                                file ("out.wav").getFullPathName(),
                                "--report",
                                file ("report.json").getFullPathName(),
                                "--loudness-target",
                                "-16" });
    // A target that cannot be reached is a warning and no error: the render ends with exit code 0
    // and the file is written.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("loudness -inf -> -inf LUFS, true peak -inf dBTP")) << run.out;
    EXPECT_TRUE (run.err.contains ("the output is silent (no integrated loudness)")) << run.err;

    const auto report = readReport (file ("report.json"));
    // JSON has no infinity, so the missing loudness is null in the report while the summary prints
    // -inf.
    EXPECT_TRUE (report["input"]["integratedLufs"].isVoid());
    EXPECT_TRUE (report["output"]["integratedLufs"].isVoid());
    EXPECT_NEAR (numberIn (report["output"], "durationSeconds"), 3.0, 0.005);
    // The gain stays 0 dB. Working it out from a loudness of minus infinity would give an infinite
    // gain, and zeros times that are no numbers.
    EXPECT_EQ (numberIn (report["normalisation"], "gainDb"), 0.0);
    EXPECT_FALSE (static_cast<bool> (report["normalisation"]["targetMet"]));
    EXPECT_EQ (readAudio (file ("out.wav")).getMagnitude (0, 44100 * 3), 0.0f);
}

TEST_F (RenderTool, CountsTheSamplesTheOutputFormatClipsAndSaysHowToKeepThem)
{
    // The default settings turn the example's quiet talker up far enough to pass full scale.
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);
    const auto example = file ("example.wav").getFullPathName();
    // The float render of the same ride keeps the samples above full scale, so they can be counted
    // there. Without the limiter, the same samples reach the FLAC writer in the second run.
    ASSERT_EQ (runTool ({ example, file ("float.wav").getFullPathName(), "--float", "--no-limiter" }).exitCode, 0);
    const auto beyondFullScale = samplesBeyondFullScale (readAudio (file ("float.wav")));
    // The example must really clip, with some margin, or the counts compared below could be equal
    // at 0.
    ASSERT_GT (beyondFullScale, 100);

    const auto run = runTool ({ example,
                                file ("out.flac").getFullPathName(),
                                "--no-limiter",
                                "--report",
                                file ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto count = juce::String (beyondFullScale);
    const auto truePeak = measureLoudness (file ("float.wav")).truePeakDbtp;
    // The same number has to turn up in the warning, the summary and the report, taken each time
    // from the test's own count.
    EXPECT_TRUE (run.err.contains ("out.flac: " + count + " samples beyond full scale were clipped")) << run.err;
    // The peak in the warning is that of the signal before clipping, measured here on the float
    // file. It is above 0 dB, so the plus sign can be part of the expected text.
    EXPECT_TRUE (run.err.contains ("(true peak +" + juce::String (truePeak, 1) + " dBTP)")) << run.err;
    EXPECT_TRUE (run.err.contains ("--float, lower --range or --max, or leave the true-peak limiter on")) << run.err;
    EXPECT_TRUE (run.out.contains (", " + count + " samples clipped, ")) << run.out;
    EXPECT_EQ (numberIn (readReport (file ("report.json"))["output"], "clippedSamples"), beyondFullScale);
    EXPECT_TRUE (readReport (file ("report.json"))["limiter"].isVoid()) << "null with the limiter off";
    // The loudest sample in the file sits at full scale, which is where clipping puts it.
    EXPECT_EQ (readAudio (file ("out.flac")).getMagnitude (0, 30 * 48000), 1.0f);
}

// A loudness target and a ceiling, kept as the text that goes on the command line. The test turns
// them into numbers only for comparing.
struct TargetCase
{
    const char* output;
    const char* targetLufs;
    const char* truePeakLimitDbtp;
    const char* range; // the example ridden with a small range stays well below full scale
};

TEST_F (RenderTool, NormalisesToTheLoudnessTargetWithinTheTruePeakLimit)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    // Each target has to be reached exactly, not bounded by the limit. The last row sets the
    // ceiling low, at -8 dBTP, so the limiter has to work while the target is met.
    const TargetCase cases[] = {
        { "podcast.wav", "-16", "-1", "3" },
        { "broadcast.flac", "-23", "-1", "3" },
        { "limited.wav", "-24", "-8", "6" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto run = runTool ({ file ("example.wav").getFullPathName(),
                                    file (c.output).getFullPathName(),
                                    "--range",
                                    c.range,
                                    "--loudness-target",
                                    c.targetLufs,
                                    "--true-peak-limit",
                                    c.truePeakLimitDbtp,
                                    "--report",
                                    file ("report.json").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");

        const auto targetLufs = juce::String (c.targetLufs).getDoubleValue();
        const auto written = measureLoudness (file (c.output));
        ASSERT_TRUE (written.integratedLufs.has_value());
        // Measured from the written file, so the gain, the limiter and the rounding to the
        // output's width are all included in the 0.2 LU allowed.
        EXPECT_NEAR (*written.integratedLufs, targetLufs, 0.2);
        // No tolerance here: the limit is a promise about the file, and its text value is the
        // bound.
        EXPECT_LE (written.truePeakDbtp, juce::String (c.truePeakLimitDbtp).getDoubleValue());
        EXPECT_TRUE (run.out.contains ("to " + juce::String (targetLufs, 1) + " LUFS")) << run.out;

        const auto report = readReport (file ("report.json"));
        EXPECT_NEAR (numberIn (report["output"], "integratedLufs"), *written.integratedLufs, 0.01);
        EXPECT_TRUE (static_cast<bool> (report["normalisation"]["targetMet"]));
        EXPECT_FALSE (static_cast<bool> (report["normalisation"]["boundedByTruePeakLimit"]));
        // Null when the target is met, so a reader of the report can tell "not missed" from
        // "missed by 0.0".
        EXPECT_TRUE (report["normalisation"]["targetMissedByLu"].isVoid());
        EXPECT_EQ (numberIn (report["settings"], "loudnessTargetLufs"), targetLufs);
    }

    EXPECT_EQ (filesInFolder(),
               juce::StringArray ({ "broadcast.flac", "example.wav", "limited.wav", "podcast.wav", "report.json" }))
        << "the ridden float file is gone";
}

// Without the limiter, the true-peak limit bounds the normalisation's gain.
TEST_F (RenderTool, SaysByHowMuchTheTruePeakLimitMadeItMissTheTarget)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    // No --true-peak-limit is given, so the default of -1 dBTP applies. It still bounds the gain
    // when the limiter itself is off.
    const auto run = runTool ({ file ("example.wav").getFullPathName(),
                                file ("out.wav").getFullPathName(),
                                "--no-limiter",
                                "--loudness-target",
                                "-16",
                                "--report",
                                file ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto written = measureLoudness (file ("out.wav"));
    ASSERT_TRUE (written.integratedLufs.has_value());
    // Together with the next line this puts the peak between -1.1 and -1.0 dBTP: the gain was
    // stopped by the limit and not by something earlier.
    EXPECT_LE (written.truePeakDbtp, -1.0);
    EXPECT_GT (written.truePeakDbtp, -1.1) << "the gain went as far as the limit allows";

    // An output measured at -18.4 LUFS, for example, would miss the target of -16 by 2.4 LU. The
    // tool's texts and report are compared with this figure.
    const auto missedByLu = -16.0 - *written.integratedLufs;
    // More than 1 LU, so that the case clearly shows a miss and no rounding around the target.
    ASSERT_GT (missedByLu, 1.0);
    const auto missed = "missed by " + juce::String (missedByLu, 1) + " LU";
    EXPECT_TRUE (run.err.contains ("the loudness target -16.0 LUFS was " + missed)) << run.err;
    EXPECT_TRUE (run.err.contains ("true-peak limit of -1.0 dBTP")) << run.err;
    EXPECT_TRUE (run.out.contains ("target -16.0 LUFS " + missed + " (true-peak limit -1.0 dBTP)")) << run.out;
    EXPECT_FALSE (run.out.contains ("clipped")) << "the limit keeps every sample below full scale";

    const auto normalisation = readReport (file ("report.json"))["normalisation"];
    EXPECT_TRUE (static_cast<bool> (normalisation["boundedByTruePeakLimit"]));
    EXPECT_FALSE (static_cast<bool> (normalisation["targetMet"]));
    EXPECT_NEAR (numberIn (normalisation, "targetMissedByLu"), missedByLu, 0.01);
}

// The limiter is on by default: under its ceiling it leaves the plug-in's output as it is, sample
// for sample (its delay taken out again); a ceiling of its own needs no loudness target.
TEST_F (RenderTool, TheLimiterLeavesAnOutputUnderItsCeilingBitForBitAndSaysWhatItDid)
{
    auto quiet = alternatingNoise (2, static_cast<int> (12.0 * sampleRateHz));
    // A factor of 0.1 is 20 dB down, which keeps the levelled output under the ceiling so that the
    // limiter has nothing to do.
    quiet.applyGain (0.1f);
    ASSERT_TRUE (writeWav (file ("in.wav"), quiet, 24));
    const auto in = file ("in.wav").getFullPathName();

    const auto run = runTool (
        { in, file ("out.wav").getFullPathName(), "--float", "--report", file ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_EQ (runTool ({ in, file ("plain.wav").getFullPathName(), "--float", "--no-limiter" }).exitCode, 0);

    const auto limited = readAudio (file ("out.wav"));
    // The length is checked as well as the samples: taking out the limiter's delay must not cost
    // samples at the end or leave silence at the start.
    ASSERT_EQ (limited.getNumSamples(), quiet.getNumSamples());
    EXPECT_EQ (countDifferences (limited, readAudio (file ("plain.wav"))), 0);
    EXPECT_TRUE (run.out.contains (", limiter at -1.0 dBTP untouched")) << run.out;
    const auto limiter = readReport (file ("report.json"))["limiter"];
    EXPECT_EQ (numberIn (limiter, "ceilingDbtp"), -1.0);
    EXPECT_EQ (numberIn (limiter, "largestReductionDb"), 0.0);
    EXPECT_EQ (numberIn (limiter, "percentLimiting"), 0.0);

    // The counterpart to the quiet case: the same noise at full level and a ceiling of -9 dBTP.
    // Here the report's figures for the limiter must not be zero.
    ASSERT_TRUE (writeWav (file ("loud.wav"), alternatingNoise (2, static_cast<int> (12.0 * sampleRateHz)), 24));
    const auto low = runTool ({ file ("loud.wav").getFullPathName(),
                                file ("low.wav").getFullPathName(),
                                "--float",
                                "--true-peak-limit",
                                "-9",
                                "--report",
                                file ("low.json").getFullPathName() });
    ASSERT_EQ (low.exitCode, 0) << low.err;
    // The rig's noise is white up to half the rate, where the meter's 4x filter and the
    // limiter's own reading of the true peak part by a few tenths of a dB.
    EXPECT_LE (measureLoudness (file ("low.wav")).truePeakDbtp, -9.0 + 0.3);
    const auto lowLimiter = readReport (file ("low.json"))["limiter"];
    EXPECT_EQ (numberIn (lowLimiter, "ceilingDbtp"), -9.0);
    // Zero in the quiet case and more than 1 dB in this one show that the figure follows the
    // limiter's work.
    EXPECT_GT (numberIn (lowLimiter, "largestReductionDb"), 1.0);
    EXPECT_GT (numberIn (lowLimiter, "percentLimiting"), 1.0);
}

// The meters' rows as numbers, the header left out.
std::vector<std::vector<double>> meterRows (const juce::File& csv)
{
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString().trim());
    std::vector<std::vector<double>> rows;

    // Starts behind the header. Every field becomes a number, also the holding column, which is
    // then 1.0 or 0.0.
    for (int i = 1; i < lines.size(); ++i)
    {
        std::vector<double> fields;

        for (const auto& field : juce::StringArray::fromTokens (lines[i], ",", ""))
            fields.push_back (field.getDoubleValue());

        rows.push_back (fields);
    }

    return rows;
}

// After the ride come the normalisation's gain and the limiter: the meters show each, the ride's
// own columns stay the ride's (the same as with nothing after it), and the written level moves
// with what the file holds, block end by block end.
TEST_F (RenderTool, MetersShowTheNormalisationAndTheLimiterAfterTheRide)
{
    ASSERT_TRUE (writeWav (file ("in.wav"), alternatingNoise (2, static_cast<int> (12.0 * sampleRateHz)), 24));
    const auto input = readAudio (file ("in.wav"));
    constexpr int blockSize = 512;

    // What follows the ride in one render, and whether the report is expected to have a part on
    // normalisation and one on the limiter.
    struct Case
    {
        const char* name;
        std::vector<const char*> options;
        bool normalised;
        bool limited;
    };

    // The case without anything after the ride must stay first, because its rows become the
    // reference for the ride's columns in all the others.
    const Case cases[] = {
        { "nothing after the ride", { "--no-limiter" }, false, false },
        { "the limiter at -9 dBTP", { "--true-peak-limit", "-9" }, false, true },
        { "a target with the limiter", { "--loudness-target", "-10", "--true-peak-limit", "-6" }, true, true },
        { "a target without the limiter", { "--loudness-target", "-30", "--no-limiter" }, true, false },
    };

    std::vector<std::vector<double>> rideAlone;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray arguments { file ("in.wav").getFullPathName(),
                                      file ("out.wav").getFullPathName(),
                                      "--float",
                                      "--meters",
                                      file ("meters.csv").getFullPathName(),
                                      "--report",
                                      file ("report.json").getFullPathName() };

        for (const auto* option : c.options)
            arguments.add (option);

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (file ("meters.csv")
                         .loadFileAsString()
                         .startsWith ("time_s,input_db,output_db,gain_db,holding,normalisation_gain_db,limiter_"
                                      "reduction_db,written_db,output_audio_db\n"));

        const auto rows = meterRows (file ("meters.csv"));
        const auto output = readAudio (file ("out.wav"));
        ASSERT_EQ (rows.size(), static_cast<size_t> ((input.getNumSamples() + blockSize - 1) / blockSize));
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        // Filled once, in the first round. From then on the ride's columns of each case are
        // compared with it.
        if (rideAlone.empty())
            rideAlone = rows;

        const auto report = readReport (file ("report.json"));
        // Read from the report only where there is a target. In the other cases that part is null,
        // and numberIn would count it as a failure.
        const auto normalisationGainDb = c.normalised ? numberIn (report["normalisation"], "gainDb") : 0.0;
        const auto largestReductionDb = c.limited ? numberIn (report["limiter"], "largestReductionDb") : 0.0;
        auto mostTakenOffDb = 0.0;
        auto blocksCompared = 0;

        for (size_t block = 0; block < rows.size(); ++block)
        {
            SCOPED_TRACE (block);
            const auto& row = rows[block];
            ASSERT_EQ (row.size(), 9u);

            // Columns 1 to 4 are input, output, gain and holding. They belong to the ride, so a
            // gain or a limiter behind it must leave them the same.
            for (size_t column = 1; column <= 4; ++column)
                EXPECT_NEAR (row[column], rideAlone[block][column], 0.0011) << "column " << column;

            EXPECT_NEAR (row[5], normalisationGainDb, 0.0051); // the report rounds to hundredths
            EXPECT_GE (row[6], 0.0);
            // The largest reduction over the blocks is later held against the report's figure,
            // which ties the CSV and the report together.
            mostTakenOffDb = std::max (mostTakenOffDb, row[6]);

            // At the block's last sample, the file over the input is every gain there together.
            const auto last = std::min (static_cast<int> (block + 1) * blockSize, input.getNumSamples()) - 1;

            // Very small input samples are skipped, because the quotient below would be dominated
            // by rounding or divide by zero. So are rows at the -100 floor, which hold no measured
            // level.
            if (const auto in = input.getSample (0, last); std::abs (in) > 1.0e-3f && row[1] > -100.0)
            {
                const auto gainThereDb = 20.0 * std::log10 (std::abs (output.getSample (0, last) / in));
                // Written level less input level has to be the whole gain at this sample. Each
                // column is rounded to two decimals and can be off by 0.005, so the difference by
                // 0.010, which 0.011 just covers.
                EXPECT_NEAR (row[7] - row[1], gainThereDb, 0.011);
                ++blocksCompared;
            }
        }

        // Skipping samples must not empty the test: more than a third of the blocks have to have
        // been compared.
        EXPECT_GT (blocksCompared, static_cast<int> (rows.size() / 3));
        EXPECT_NEAR (mostTakenOffDb, largestReductionDb, 0.01);

        if (c.limited)
        {
            EXPECT_GT (mostTakenOffDb, 1.0) << "the case must make the limiter work";
        }
    }
}

// The plot's geometry: the columns' span, the level panel's scale and the limiter's 0 dB line.
constexpr float plotLeft = 70.0f, plotRight = 1168.0f, exampleSeconds = 30.0f;
// Rows of pixels counted from the top. The level panel is 354 - 88 = 266 rows high for 60 dB, and
// all the checks of the plot's pixels depend on these values matching what the tool draws.
constexpr int levelTop = 88, levelBottom = 354, limiterZeroY = 562, limiterBottom = 638;

// The plot's column at a moment of the example.
int columnAt (float seconds)
{
    // The columns lie evenly over the 30 s, 1098 / 30 = 36.6 of them per second. For 11 s this
    // gives 70 + 402.6, rounded to column 473.
    return juce::roundToInt (plotLeft + seconds / exampleSeconds * (plotRight - plotLeft));
}

bool isWritten (juce::Colour c)
{
    // The bright green of the written line. The demand on brightness keeps out the dimmer green of
    // the ride's output, whose green stays below 130.
    return c.getGreen() > 180 && c.getGreen() > c.getRed() + 90;
}

// The mean height of a colour's pixels in one column, between two rows; -1 where there are none.
template <typename Matches>
double heightOf (const juce::Image& image, int x, int top, int bottom, Matches&& matches)
{
    // A line drawn with soft edges covers several rows, and their mean gives its middle: matches
    // in rows 100, 101 and 102 give 101. The bottom row itself is not looked at. Rows count
    // downwards, so a larger result means a lower level.
    auto sum = 0.0, count = 0.0;

    for (int y = top; y < bottom; ++y)
        if (matches (image.getPixelAt (x, y)))
        {
            sum += y;
            ++count;
        }

    // Row numbers are not negative, so callers can test for a result above 0 to see whether the
    // colour was found.
    return count > 0 ? sum / count : -1.0;
}

// The plot draws the level written beside the ride's output, and the limiter's reduction in a
// panel of its own, at the moments it worked.
TEST_F (RenderTool, ThePlotShowsTheWrittenLevelAndWhereTheLimiterWorked)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    using Colour = juce::Colour;
    // The dimmer green, not the target window's cyan.
    const auto isRideOutput = [] (Colour c)
    { return c.getGreen() > 90 && c.getGreen() < 130 && c.getGreen() > c.getRed() + 35 && c.getGreen() > c.getBlue(); };
    // Red and blue both above green, a purple. Greys are left out because their three parts are
    // equal.
    const auto isLimiter = [] (Colour c) { return c.getRed() > c.getGreen() + 20 && c.getBlue() > c.getGreen(); };

    // Renders the example with the given options and returns its plot. The size is checked because
    // the pixel positions above hold only for an image of 1200 by 680.
    const auto plot = [&] (const juce::String& name, const juce::StringArray& options)
    {
        juce::StringArray arguments { file ("example.wav").getFullPathName(),
                                      file ("out.wav").getFullPathName(),
                                      "--plot",
                                      file (name).getFullPathName() };
        arguments.addArray (options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto image = juce::ImageFileFormat::loadFrom (file (name));
        EXPECT_EQ (image.getWidth(), 1200);
        EXPECT_EQ (image.getHeight(), 680);
        return image;
    };

    // The loud talker enters at 11 s on the quiet one's boost: the limiter takes several dB there
    // and nothing before.
    const auto plain = plot ("plain.png", {});
    // Counts the columns between two moments in which the limiter's colour appears more than 6
    // rows under its 0 dB line. The gap keeps the line itself, drawn also where nothing is
    // reduced, out of the count.
    const auto limitedBelowZero = [&] (const juce::Image& image, float from, float to)
    {
        auto columns = 0;

        for (auto x = columnAt (from); x <= columnAt (to); ++x)
            columns += heightOf (image, x, limiterZeroY + 6, limiterBottom, isLimiter) > 0.0 ? 1 : 0;

        return columns;
    };
    // That second covers the columns 473 to 509, and more than five of them must show a reduction.
    EXPECT_GT (limitedBelowZero (plain, 11.0f, 12.0f), 5);
    EXPECT_EQ (limitedBelowZero (plain, 0.5f, 10.8f), 0);
    EXPECT_EQ (limitedBelowZero (plain, 15.0f, 29.5f), 0);

    // A quiet target lowers the file written by its gain: the written line lies that far under
    // the ride's output, where the last talker speaks steadily.
    const auto quiet = plot ("quiet.png", { "--loudness-target", "-30" });
    EXPECT_EQ (limitedBelowZero (quiet, 0.5f, 29.5f), 0) << "the limiter had nothing to do";
    // Column 985, well inside the last talker's part.
    const auto x = columnAt (25.0f);
    const auto writtenY = heightOf (quiet, x, levelTop, levelBottom, isWritten);
    const auto rideY = heightOf (quiet, x, levelTop, levelBottom, isRideOutput);
    // The colours must both have been found. A -1 for a missing line would otherwise go into the
    // difference as if it were a height.
    ASSERT_GT (writtenY, 0.0);
    ASSERT_GT (rideY, 0.0);
    // 266 rows for 60 dB are about 4.4 rows per dB. A gain of -20.6 dB thus sets the written line
    // some 91 rows under the ride's, and the tolerance of 1.5 dB is nearly 7 rows.
    const auto pixelsPerDb = (levelBottom - levelTop) / 60.0;
    EXPECT_NEAR ((writtenY - rideY) / pixelsPerDb, 20.6, 1.5) << "the summary's normalisation gain";
}

// The plot's level lines are measured from the audio by the input line's detector, so they lag as
// it does: the look-ahead ride's gain, which moves before the take it is for, draws no dip as the
// loud talker enters at 11 s and no peak as the last one does at 20 s, which the audio lacks. The
// plug-in's own ride moves its gain slowly, and its lines stay near the input level plus the gain.
TEST_F (RenderTool, ThePlottedLevelsAreThoseOfTheAudio)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);
    // Renders with the podcast preset and leaves the output, the plot and the meters under fixed
    // names. The second call overwrites the files of the first, so what is needed of them has to
    // be read in between.
    const auto render = [&] (const juce::StringArray& options)
    {
        juce::StringArray arguments { file ("example.wav").getFullPathName(),
                                      file ("out.wav").getFullPathName(),
                                      "--preset",
                                      "podcast",
                                      "--plot",
                                      file ("plot.png").getFullPathName(),
                                      "--meters",
                                      file ("meters.csv").getFullPathName() };
        arguments.addArray (options);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.err;
    };

    render ({});
    const auto input = readAudio (file ("example.wav"));
    const auto output = readAudio (file ("out.wav"));
    constexpr double lowEdgeDb = -22.0; // the podcast preset's target window
    // 400 ms are 19200 samples at 48 kHz, and the loop below moves on by a quarter of that, 4800
    // samples or 100 ms.
    const auto window = static_cast<int> (0.4 * sampleRateHz);

    // The audio written: its loudest 400 ms where the input speaks, and its level as the loud
    // talker enters.
    auto loudestDb = -100.0;

    // Only windows in which the input is above -40 dB count, so the level compared with the plot
    // is that of speech. Windows that would reach past the end are left out.
    for (int from = 0; from + window <= output.getNumSamples(); from += window / 4)
        if (quenvar::test::levelDb (input, from, window) > -40.0)
            loudestDb = std::max (loudestDb, quenvar::test::levelDb (output, from, window));

    EXPECT_GT (quenvar::test::levelDb (output, static_cast<int> (11.0 * sampleRateHz), window), lowEdgeDb - 2.0)
        << "the loud talker enters in the window";

    // The level written as plotted, in every column from the detector's first window on.
    const auto image = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    // Each starts at the opposite end of the scale, so the first column sets both.
    auto lowestPlottedDb = 0.0, highestPlottedDb = -100.0;

    // From column 92 to column 1150. The line has to be found in each of them, so a gap in the
    // drawing fails the test too.
    for (auto x = columnAt (0.6f); x <= columnAt (29.5f); ++x)
    {
        const auto y = heightOf (image, x, levelTop, levelBottom, isWritten);
        ASSERT_GT (y, 0.0) << "column " << x;
        // The reverse of the drawing: the top row is 0 dB and the bottom row -60. Row 221 lies
        // halfway, at -30 dB.
        const auto plottedDb = -60.0 * (y - levelTop) / (levelBottom - levelTop);
        lowestPlottedDb = std::min (lowestPlottedDb, plottedDb);
        highestPlottedDb = std::max (highestPlottedDb, plottedDb);
    }

    // The plotted level may not fall below -26 dB. A gain that moves ahead of the loud talker,
    // simply added to the input's lagging level, would show as such a dip.
    EXPECT_GT (lowestPlottedDb, lowEdgeDb - 4.0) << "no dip as the loud talker enters";
    // The upper bound comes from the audio itself: the loudest 400 ms measured above, and 1.5 dB
    // for the difference between the two detectors.
    EXPECT_LT (highestPlottedDb, loudestDb + 1.5) << "no peak as the last talker enters";

    // The plug-in's own ride: the level measured from its audio beside the input level plus the gain.
    render ({ "--no-look-ahead" });
    const auto rows = meterRows (file ("meters.csv"));
    auto measured = 0, close = 0;

    // Column 8 is the level measured from the output's audio, column 2 the input level plus the
    // gain. Rows at or near the -100 floor are skipped, as nothing was measured there.
    for (const auto& row : rows)
        if (row[8] > -99.0)
        {
            ++measured;
            close += std::abs (row[8] - row[2]) <= 1.0 ? 1 : 0;
        }

    // At least nine rows in ten must have a measured level, so that the share checked next speaks
    // for the whole example.
    EXPECT_GT (measured, static_cast<int> (rows.size() * 9 / 10));
    // More than three quarters within 1 dB, not all of them: the measured level lags behind the
    // gain, so the two part for a while whenever the gain moves quickly.
    EXPECT_GT (close, measured * 3 / 4) << "within 1 dB but where the gain moves fast";
}
