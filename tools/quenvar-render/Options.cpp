/*
 * Turns the command line into a CommandLine: either a mode with its settings or an error text.
 * parseCommandLine walks the arguments once, sending each option to a checker that returns an
 * empty string on success or a message that ends the walk. Arguments without a leading "--" are
 * collected and become the input and output once the options are known. The plug-in parameters
 * come from the floatParameters table, which drives parsing, error texts and the usage text alike.
 */
#include "Options.h"

#include "QuenvarHost.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quenvar::render
{
namespace
{
    // Ties an option name to the RenderOptions field it fills, so options that take a file share
    // one branch in parseCommandLine.
    struct FileOption
    {
        const char* name;
        juce::File RenderOptions::*member;
    };

    const FileOption fileOptions[] = {
        { "plugin", &RenderOptions::plugin },
        { "state", &RenderOptions::startState },
        { "save-state", &RenderOptions::saveState },
        { "meters", &RenderOptions::meters },
        { "plot", &RenderOptions::plot },
    };

    const FileOption* findFileOption (const juce::String& name)
    {
        for (const auto& option : fileOptions)
            if (name == option.name)
                return &option;

        return nullptr;
    }

    // Built from the parameter table, so the unknown-option message follows it when a parameter is
    // added or renamed.
    juce::String parameterOptionList()
    {
        juce::StringArray names;

        for (const auto& info : floatParameters)
            names.add ("--" + juce::String (info.id));

        return names.joinIntoString (", ");
    }

    // Kept by hand, unlike the parameter list: an option added to parseCommandLine does not appear
    // here or in usage by itself.
    const char* const otherOptions =
        "--block, --plugin, --state, --save-state, --meters, --plot, --bits, --float, --no-dither, --no-metadata, "
        "--quiet, --help";

    // The shortest form: "-60", "0.2", "30".
    juce::String numberText (float value)
    {
        // Zero decimal places tells juce::String to write the digits the value needs, not to round
        // it to a whole number.
        return juce::String (value, 0);
    }

    juce::String unitSuffix (const FloatParameterInfo& info)
    {
        return " " + juce::String (info.label);
    }

    // Strict: the whole text must be a finite number ("12", "-3.5", "1e3"), unlike
    // juce::String::getDoubleValue, which reads "12abc" as 12 and "abc" as 0.
    bool parseNumber (const juce::String& text, double& result)
    {
        const auto utf8 = text.trim().toStdString();

        // strtod consumes nothing from an empty text, so its end pointer would equal the text's
        // end and the check below would accept it as 0.
        if (utf8.empty())
            return false;

        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an older error
        // would make a good number fail.
        errno = 0;
        result = std::strtod (utf8.c_str(), &end);
        // Each test catches something else: errno an overflow such as "1e999", the end pointer
        // trailing text such as "12abc", and isfinite the words "inf" and "nan", which strtod
        // accepts.
        return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite (result);
    }

    juce::String checkParameterValue (const FloatParameterInfo& info, const juce::String& text, float& value)
    {
        double number = 0.0;

        if (! parseNumber (text, number))
            return "--" + juce::String (info.id) + ": '" + text + "' is not a number";

        // Both limits are allowed values. On failure the caller's value is left as it was.
        if (number < info.start || number > info.end)
            return "--" + juce::String (info.id) + " " + text + " is outside its range, " + numberText (info.start) +
                   " to " + numberText (info.end) + unitSuffix (info);

        value = static_cast<float> (number);
        return {};
    }

    juce::String checkBlockSize (const juce::String& text, int& blockSize)
    {
        double number = 0.0;

        // Judges the number and not its spelling, so "512.0" and "5.12e2" both give 512 while
        // "512.5" is refused.
        if (! parseNumber (text, number) || number != std::floor (number))
            return "--block: '" + text + "' is not a whole number of samples";

        if (number < minimumBlockSize || number > maximumBlockSize)
            return "--block " + text + " is outside its range, " + juce::String (minimumBlockSize) + " to " +
                   juce::String (maximumBlockSize) + " samples";

        // Converted only after the range check, so the number is sure to fit an int.
        blockSize = static_cast<int> (number);
        return {};
    }
} // namespace

// Null for an unknown name, which lets parseCommandLine go on to its other options. The result
// points into the table and is kept in options.parameters.
const FloatParameterInfo* findParameterInfo (const juce::String& id)
{
    for (const auto& info : floatParameters)
        if (id == info.id)
            return &info;

    return nullptr;
}

CommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLine commandLine;
    auto& options = commandLine.render;
    // Set before the loop so that --plugin can replace it.
    options.plugin = hosting::defaultBundle();
    juce::StringArray positional;

    // A relative path is resolved against workingDirectory; an absolute one is used as it is.
    auto fileFrom = [&workingDirectory] (const juce::String& path) { return workingDirectory.getChildFile (path); };

    // Stops at the first error, so a later option cannot overwrite the message.
    for (int i = 0; i < arguments.size() && commandLine.error.isEmpty(); ++i)
    {
        auto argument = arguments[i];

        // A single dash does not make an option: "-take.wav" counts as a file name.
        if (! argument.startsWith ("--"))
        {
            positional.add (argument);
            continue;
        }

        // Both "--min -20" and "--min=-20".
        juce::String value;
        // Only the first "=" separates: "--plot=a=b.png" gives the name "plot" and the value
        // "a=b.png".
        const auto hasInlineValue = argument.containsChar ('=');

        if (hasInlineValue)
        {
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
        }

        const auto name = argument.substring (2);

        // Takes the next argument whatever it looks like, which is what lets "--min -20" work, but
        // also means a forgotten value swallows the option after it. Advancing i keeps the loop
        // from reading the value again as an argument.
        auto takeValue = [&]() -> bool
        {
            if (hasInlineValue)
                return true;

            if (i + 1 >= arguments.size())
            {
                commandLine.error = argument + " needs a value";
                return false;
            }

            value = arguments[++i];
            return true;
        };

        // False only for a form such as "--quiet=1", which also sets the error; the option written
        // from that result does not matter, since parsing then fails.
        auto takeFlag = [&]() -> bool
        {
            if (hasInlineValue)
                commandLine.error = argument + " takes no value";

            return ! hasInlineValue;
        };

        // Parameters are looked up first, so a parameter id equal to one of the names below would
        // hide that option.
        if (const auto* info = findParameterInfo (name))
        {
            float parameterValue = 0.0f;

            if (takeValue())
                commandLine.error = checkParameterValue (*info, value, parameterValue);

            // Repeated parameters are all kept, in the order given.
            if (commandLine.error.isEmpty())
                options.parameters.push_back ({ info, parameterValue });
        }
        else if (name == "block")
        {
            if (takeValue())
                commandLine.error = checkBlockSize (value, options.blockSize);
        }
        else if (auto* fileOption = findFileOption (name))
        {
            if (takeValue())
            {
                // An empty path would resolve to the working directory itself.
                if (value.isEmpty())
                    commandLine.error = argument + " needs a file name";
                else
                    options.*(fileOption->member) = fileFrom (value);
            }
        }
        else if (name == "generate-example")
        {
            if (takeValue())
            {
                commandLine.mode = CommandLine::Mode::generateExample;
                commandLine.exampleFile = fileFrom (value);
            }
        }
        else if (name == "bits")
        {
            double bits = 0.0;

            if (takeValue())
            {
                // Checks only that the width is one of the three; whether the output format can
                // hold it is for OutputEncoding::check.
                if (! parseNumber (value, bits) || (bits != 16 && bits != 24 && bits != 32))
                    commandLine.error = "--bits: '" + value + "' is not one of 16, 24 or 32";
                else
                    options.sampleFormat.bitsPerSample = static_cast<int> (bits);
            }
        }
        else if (name == "float")
        {
            options.sampleFormat.floatingPoint = takeFlag();
        }
        else if (name == "no-dither")
        {
            options.sampleFormat.dither = ! takeFlag();
        }
        else if (name == "no-metadata")
        {
            options.keepMetadata = ! takeFlag();
        }
        else if (name == "quiet")
        {
            options.quiet = takeFlag();
        }
        else if (name == "help")
        {
            // Parsing goes on after --help, so a bad option later in the line still produces an
            // error.
            commandLine.mode = CommandLine::Mode::help;
        }
        else
        {
            commandLine.error = "unknown option " + argument + "; the parameters are " + parameterOptionList() +
                                " and the other options " + otherOptions;
        }
    }

    // Help returns before the file names are counted, so it works without INPUT and OUTPUT.
    if (commandLine.error.isNotEmpty() || commandLine.mode == CommandLine::Mode::help)
        return commandLine;

    if (commandLine.mode == CommandLine::Mode::generateExample)
    {
        if (! positional.isEmpty())
            commandLine.error = "--generate-example takes no input or output file";

        return commandLine;
    }

    if (positional.size() != 2)
    {
        commandLine.error = positional.isEmpty()     ? juce::String ("missing INPUT and OUTPUT")
                            : positional.size() == 1 ? juce::String ("missing OUTPUT")
                                                     : "too many files: " + positional.joinIntoString (" ");
        return commandLine;
    }

    options.input = fileFrom (positional[0]);
    options.output = fileFrom (positional[1]);
    return commandLine;
}

juce::String usage()
{
    juce::String text;
    text << "usage: quenvar-render INPUT OUTPUT [options]\n"
         << "       quenvar-render --generate-example FILE\n"
         << "\n"
         << "Levels an audio file (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo) through the Quenvar\n"
         << "VST3 plug-in. The output format follows OUTPUT's extension (.wav, .aiff, .flac, .ogg);\n"
         << "the sample rate and channel count are the input's.\n"
         << "\n"
         << "Parameters, each in its own unit (default, range):\n";

    // Defaults and ranges are read from the table that checkParameterValue tests against, so the
    // help shows the limits that are enforced.
    for (const auto& info : floatParameters)
        text << "  --" << juce::String (info.id).paddedRight (' ', 14) << info.name << " in " << info.label << " ("
             << numberText (info.defaultValue) << ", " << numberText (info.start) << " to " << numberText (info.end)
             << ")\n";

    text << "\n"
         << "Options:\n"
         << "  --block N          host block size in samples (default 512)\n"
         << "  --plugin PATH      the VST3 bundle to host (default: the one this build made)\n"
         << "  --state FILE       start from a saved plug-in state\n"
         << "  --save-state FILE  write the plug-in state at the end\n"
         << "  --meters FILE.csv  one row per block: time, input level, output level, gain, holding\n"
         << "  --plot FILE.png    draw the levels and the gain over the whole file\n"
         << "  --bits 16|24|32    sample width of WAV, AIFF or FLAC output (default 24; AIFF and FLAC\n"
         << "                     take 16 or 24); 16 bits are written with TPDF dither\n"
         << "  --float            write 32-bit float WAV instead\n"
         << "  --no-dither        round to 16 bits without dither\n"
         << "  --no-metadata      write none of the input's metadata (bext, iXML, tags, markers)\n"
         << "  --quiet            no progress bar and no summary\n"
         << "  --generate-example FILE  write a 30 s speech-like test signal and exit\n";
    return text;
}

} // namespace quenvar::render
