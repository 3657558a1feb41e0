/*
 * Turns the arguments into a CommandLine, holding either an error text or the mode and settings of
 * the run, and builds the usage text from the same option list. defineOptions registers the
 * options with CLI11 through OptionAdder; their callbacks check the text and write straight into
 * the CommandLine, or throw BadValue. parseCommandLine runs a Parser, turns BadValue and CLI11's
 * parse errors into the error text, then applies the preset and settles the mode. The callbacks
 * hold references, so the CommandLine must outlive the Parser that fills it.
 */
#include "command-line/Options.h"

#include "output/OutputFormats.h"
#include "input/Source.h"
#include "output/OutputTarget.h"
#include "base/PrintedFigures.h"
#include "command-line/OptionSuggestion.h"
#include "command-line/PluginChoice.h"
#include "command-line/Presets.h"
#include "dsp/Normalisation.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quenvar::render
{
namespace
{
    // Thrown from an option's check; its message is reported as it is.
    struct BadValue
    {
        juce::String message;
    };

    // The group names also act as filters: usage() lists under Options only what is in
    // optionGroup, so an option put in another group is parsed but not shown there.
    const char* const parameterGroup = "Parameters";
    const char* const optionGroup = "Options";

    // Strict: the whole text must be a finite number ("12", "-3.5", "1e3"), unlike
    // juce::String::getDoubleValue, which reads "12abc" as 12 and "abc" as 0.
    bool parseNumber (const juce::String& text, double& result)
    {
        // Trimmed at both ends: strtod skips leading space itself but stops at a trailing one, and
        // the end test below would then refuse "12 ".
        const auto utf8 = text.trim().toStdString();

        // From an empty text strtod converts nothing and leaves end at the start, which here is
        // also the end, so the test below would pass it as 0.
        if (utf8.empty())
            return false;

        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would make a good number fail.
        errno = 0;
        result = std::strtod (utf8.c_str(), &end);
        // end has to be the end of the text: for "12abc" it stops after the 2. isfinite turns away
        // "inf" and "nan", which strtod reads as numbers.
        return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite (result);
    }

    // Makes the error for the caller to throw. It quotes the text as typed and not the number read
    // from it, so the message shows what the user wrote.
    BadValue outsideItsRange (const juce::String& name,
                              const juce::String& text,
                              double lowest,
                              double highest,
                              const juce::String& unit)
    {
        return { name + " " + text + " is outside its range, " + numberText (lowest) + " to " + numberText (highest) +
                 " " + unit };
    }

    // A number within [lowest, highest] in the given unit.
    double checkNumber (const juce::String& name,
                        const juce::String& text,
                        double lowest,
                        double highest,
                        const juce::String& unit)
    {
        double number = 0.0;

        if (! parseNumber (text, number))
            throw BadValue { name + ": '" + text + "' is not a number" };

        // Both ends are allowed values. A NaN would slip past both comparisons, but parseNumber
        // has already refused it.
        if (number < lowest || number > highest)
            throw outsideItsRange (name, text, lowest, highest, unit);

        return number;
    }

    float checkParameterValue (const FloatParameterInfo& info, const juce::String& text)
    {
        const auto name = "--" + juce::String (info.id);
        // The widest finite range, so that checkNumber refuses only what is not a number; the
        // parameter's own range is tested below, on the float.
        constexpr auto anyNumber = std::numeric_limits<double>::max();

        // Compared as the float that the parameter holds: the table's ends are floats, and the
        // lowest speed typed as "0.2" lies a little below 0.2f until it is a float too.
        const auto value = static_cast<float> (checkNumber (name, text, -anyNumber, anyNumber, info.label));

        if (value < info.start || value > info.end)
            throw outsideItsRange (name, text, info.start, info.end, info.label);

        return value;
    }

    // A whole number within [lowest, highest], for options counted in units such as samples.
    int checkWholeNumber (const char* name, const juce::String& text, int lowest, int highest, const char* unit)
    {
        double number = 0.0;

        // Any way of writing a whole number will do: "512", "512.0" and "5.12e2" all give 512,
        // while "512.5" is refused.
        if (! parseNumber (text, number) || number != std::floor (number))
            throw BadValue { juce::String (name) + ": '" + text + "' is not a whole number of " + unit };

        // Compared as a double, before the cast below: 1e12 does not fit an int, and casting a
        // value out of range is undefined.
        if (number < lowest || number > highest)
            throw BadValue { juce::String (name) + " " + text + " is outside its range, " + juce::String (lowest) +
                             " to " + juce::String (highest) + " " + unit };

        return static_cast<int> (number);
    }

    // Helpers that each add one option; defineOptions below reads as the list of options.
    class OptionAdder
    {
    public:
        // The parser is held by reference and must outlive this object; the folder is a copy, and
        // file() resolves relative paths against it.
        OptionAdder (CLI::App& parser, const juce::File& workingDirectory) : app (parser), folder (workingDirectory)
        {
        }

        // An option with a value; check turns the text into the setting or throws BadValue.
        void value (const char* name,
                    const char* valueName,
                    const juce::String& description,
                    std::function<void (const juce::String&)> check,
                    const char* group = optionGroup)
        {
            // CLI11 is asked for plain text, so it converts nothing itself and check alone decides
            // what is valid. What check throws passes up through the parse to parseCommandLine.
            app.add_option_function<std::string> (
                   name,
                   [check] (const std::string& text) { check (juce::String::fromUTF8 (text.c_str())); },
                   description.toStdString())
                ->type_name (valueName)
                ->group (group);
        }

        // dashIsStandardOutput: "-" names standard output rather than a file called "-".
        void file (const char* name,
                   const char* valueName,
                   const char* description,
                   juce::File& target,
                   bool dashIsStandardOutput = false)
        {
            // The callback keeps this, name and target until the parse. So the adder must stay
            // where it is, name must be a string literal or live as long, and target must still
            // exist when the arguments are parsed.
            value (name,
                   valueName,
                   description,
                   [this, name, &target, dashIsStandardOutput] (const juce::String& path)
                   {
                       // An empty path would resolve to the folder itself. It arrives from an
                       // argument such as "--plot=", which parseCommandLine passes on as an empty
                       // value.
                       if (path.isEmpty())
                           throw BadValue { juce::String (name) + " needs a file name" };

                       // getChildFile takes a relative path from the folder and leaves an absolute
                       // one alone: with /work as the folder, "out/a.csv" gives /work/out/a.csv
                       // and "/tmp/a.csv" stays as it is.
                       target = dashIsStandardOutput && path == "-" ? standardOutputName() : folder.getChildFile (path);
                   });
        }

        void flag (const char* name, const char* description, bool& target)
        {
            // CLI11 would otherwise accept "--quiet=false" as a value for the flag. With the
            // override disabled it raises an error, which describeParseError puts into words.
            app.add_flag (name, target, description)->disable_flag_override()->group (optionGroup);
        }

        // For flags that do more than set a bool to true, such as switching a setting off or
        // choosing the mode. The action runs only if the flag is given.
        void flag (const char* name, const char* description, std::function<void()> action)
        {
            app.add_flag_callback (name, std::move (action), description)->disable_flag_override()->group (optionGroup);
        }

        CLI::App& app;
        const juce::File folder;
    };

    // Every option of the tool, in the order the usage text lists them. To add one: a field in
    // RenderOptions (Options.h) and one line here.
    void defineOptions (OptionAdder& add, CommandLine& commandLine)
    {
        auto& options = commandLine.render;

        for (const auto& info : floatParameters)
        {
            // The string lasts for one turn of the loop, which is enough: CLI11 copies the name
            // while the option is added, and the callback does not use it.
            const auto name = "--" + std::string (info.id);
            // Points at the table's own entry. The pointer is stored in options.parameters as
            // well, so the table must outlive the parsed options.
            const auto* parameter = &info;
            add.value (
                name.c_str(),
                info.label,
                info.name,
                [&options, parameter] (const juce::String& text) {
                    // Parser's TakeLast policy makes this run once however often the option is
                    // given, so a repeated parameter adds a single entry with its last value.
                    options.parameters.push_back ({ parameter, checkParameterValue (*parameter, text) });
                },
                parameterGroup);
        }

        add.value ("--preset",
                   "NAME",
                   "start from a preset: " + presetNames() + " (see below)",
                   [&commandLine] (const juce::String& name)
                   {
                       // The preset is only remembered here. parseCommandLine applies it once the
                       // options have been read, so its place on the command line makes no
                       // difference.
                       commandLine.preset = findPreset (name);

                       if (commandLine.preset == nullptr)
                           throw BadValue { "--preset: '" + name + "' is not a preset; the presets are " +
                                            presetNames() };
                   });
        add.value ("--block",
                   "N",
                   "host block size in samples (default 512)",
                   [&options] (const juce::String& text) {
                       options.blockSize =
                           checkWholeNumber ("--block", text, minimumBlockSize, maximumBlockSize, "samples");
                   });
        add.file ("--plugin", "PATH", "the VST3 bundle to host (default: the first found, see below)", options.plugin);
        add.file ("--state", "FILE", "start from a saved plug-in state", options.startState);
        add.file ("--save-state", "FILE", "write the plug-in state at the end", options.saveState);
        add.file ("--meters",
                  "FILE.csv",
                  "one row per block: time, input level, output level, gain, holding",
                  options.meters,
                  true);
        add.file ("--plot", "FILE.png", "draw the levels and the gain over the whole file", options.plot);
        add.file ("--report",
                  "FILE.json",
                  "loudness, peaks and levels of input and output, the gain's course, the settings",
                  options.report,
                  true);
        // The usage text and the check take the range from the same constants, so changing a limit
        // changes both.
        add.value ("--loudness-target",
                   "LUFS",
                   "after the ride, one gain to this integrated loudness (" + numberText (lowestLoudnessTargetLufs) +
                       " to " + numberText (highestLoudnessTargetLufs) + ")",
                   [&options] (const juce::String& text)
                   {
                       options.loudnessTargetLufs = checkNumber ("--loudness-target",
                                                                 text,
                                                                 lowestLoudnessTargetLufs,
                                                                 highestLoudnessTargetLufs,
                                                                 "LUFS");
                   });
        add.value (
            "--true-peak-limit",
            "DBTP",
            "the true-peak limiter's ceiling, which the loudness target's gain keeps to as well (default " +
                numberText (defaultTruePeakLimitDbtp) + "; " + numberText (lowestTruePeakLimitDbtp) + " to " +
                numberText (highestTruePeakLimitDbtp) + ")",
            [&options] (const juce::String& text)
            {
                options.truePeakLimitDbtp =
                    checkNumber ("--true-peak-limit", text, lowestTruePeakLimitDbtp, highestTruePeakLimitDbtp, "dBTP");
            });
        add.flag ("--no-limiter",
                  "no true-peak limiter: the plug-in's output as a DAW plays it (an integer format clips it)",
                  [&options] { options.limiter = false; });
        // --no-look-ahead wins in either order: if it ran first, value_or keeps its false; if it
        // runs afterwards, it overwrites the true set here. A plain assignment of true would make
        // the result depend on the order.
        add.flag ("--look-ahead",
                  "ride each take from its first syllable, knowing what comes (every preset does)",
                  [&options] { options.lookAhead = options.lookAhead.value_or (true); });
        add.flag ("--no-look-ahead",
                  "the plug-in's own ride, as a DAW plays it, also after a preset or --look-ahead",
                  [&options] { options.lookAhead = false; });
        add.value ("--format",
                   "NAME",
                   "the output format (" + outputFormatNames() + "); default: OUTPUT's extension",
                   [&options] (const juce::String& name)
                   {
                       // The lookup only checks the name; what is stored is the text as typed.
                       if (findOutputFormatByName (name) == nullptr)
                           throw BadValue { "--format: '" + name + "' is not a format; the formats are " +
                                            outputFormatNames() };

                       options.formatName = name;
                   });
        add.file ("--output-dir",
                  "DIR",
                  "batch mode: render every INPUT into DIR under its own name, an INPUT that is a "
                  "folder into its own tree there",
                  commandLine.batch.outputFolder);
        // The lowest value is 1, which leaves 0 free to mean that --jobs was not given.
        // parseCommandLine relies on this when it refuses the option for a single render.
        add.value ("-j,--jobs",
                   "N",
                   "batch mode: files rendered at a time (default: one per core)",
                   [&commandLine] (const juce::String& text)
                   { commandLine.batch.jobs = checkWholeNumber ("--jobs", text, 1, maximumJobs, "files"); });
        add.value ("--inputs-from",
                   "FILE",
                   "batch mode: more inputs, one a line (- for standard input)",
                   [&commandLine] (const juce::String& path)
                   {
                       if (path.isEmpty())
                           throw BadValue { "--inputs-from needs a file name" };

                       // Kept as typed and not resolved against the working folder as file() would
                       // do, so that "-" can still be told from a file's path.
                       commandLine.batch.inputsFrom = path;
                   });
        add.flag ("-0,--null",
                  "batch mode: the --inputs-from list ends each name with a NUL (find -print0)",
                  commandLine.batch.nullSeparated);
        add.flag ("--skip-existing",
                  "leave an output that exists alone; render only the rest",
                  commandLine.batch.skipExisting);
        add.value ("--bits",
                   "16|24|32",
                   "sample width of WAV (AIFF, FLAC: 16 or 24); default 24; 16 gets TPDF dither",
                   [&options] (const juce::String& text)
                   {
                       double bits = 0.0;

                       // The exact comparison with doubles lets "24.0" pass as 24 and refuses "20"
                       // and "16.5". Whether the output format can hold the width is not tested
                       // here.
                       if (! parseNumber (text, bits) || (bits != 16.0 && bits != 24.0 && bits != 32.0))
                           throw BadValue { "--bits: '" + text + "' is not one of 16, 24 or 32" };

                       options.bitsPerSample = static_cast<int> (bits);
                   });
        add.value ("--bitrate",
                   "KBPS",
                   "MP3, Opus or AAC bitrate in kb/s (default 128 for MP3 and AAC, 96 for Opus)",
                   [&options] (const juce::String& text)
                   { options.bitrateKbps = checkWholeNumber ("--bitrate", text, 6, 512, "kb/s"); });
        add.value ("--codec",
                   "NAME",
                   "M4A's coding (aac or alac); default aac; alac is lossless and takes --bits",
                   [&options] (const juce::String& name)
                   {
                       if (findOutputCodec (name) == nullptr)
                           throw BadValue { "--codec: '" + name + "' is not a codec; the codecs are " +
                                            outputCodecNames() };

                       options.codecName = name;
                   });
        add.flag ("--float", "write 32-bit float WAV instead of 24-bit", options.floatOutput);
        add.flag ("--no-dither", "round to 16 bits without dither", [&options] { options.dither = false; });
        add.flag ("--no-metadata",
                  "write none of the input's metadata (bext, iXML, tags, markers)",
                  [&options] { options.keepMetadata = false; });
        add.flag ("--quiet", "no progress bar and no summary (warnings stay)", options.quiet);
        // Two spellings of one flag. It sets a bool rather than the mode, because parseCommandLine
        // settles the mode by precedence after the parse.
        add.flag ("--analyse,--analyze",
                  "measure each INPUT and render nothing; checks --loudness-target and --true-peak-limit",
                  [&commandLine] { commandLine.analyse = true; });
        // Stays unset unless given. That lets main fall back to its default, and lets
        // parseCommandLine notice a tolerance given without --analyse.
        add.value ("--tolerance",
                   "LU",
                   "with --analyse: how far from --loudness-target a file may be (default 0.5)",
                   [&commandLine] (const juce::String& text)
                   { commandLine.toleranceLu = checkNumber ("--tolerance", text, 0.0, 10.0, "LU"); });
        add.file ("--generate-example",
                  "FILE",
                  "write a 30 s speech-like test signal (WAV; - for standard output) and exit",
                  commandLine.exampleFile,
                  true);
        add.flag ("-h,--help", "this text", [&commandLine] { commandLine.mode = CommandLine::Mode::help; });
        add.flag ("--version",
                  "the version of the tool and of the plug-in it would host",
                  [&commandLine] { commandLine.mode = CommandLine::Mode::version; });
    }

    // Every long name of every option, aliases included ("--analyse", "--analyze").
    juce::StringArray longOptionNames (const CLI::App& app)
    {
        juce::StringArray names;

        // get_lnames gives the names without their dashes, which are put back here so that they
        // compare with what was typed. Short names are left out, and the positional files have no
        // long name to add.
        for (const auto* option : app.get_options())
            for (const auto& name : option->get_lnames())
                names.add ("--" + juce::String (name));

        return names;
    }

    juce::String describeUnknownOption (const CLI::App& app, const std::string& argument)
    {
        // Everything from the "=" on is cut off, as it would count as slips: "--blok=256" is
        // looked up as "--blok", one slip from "--block".
        const auto unknown = juce::String::fromUTF8 (argument.c_str()).upToFirstOccurrenceOf ("=", false, false);
        const auto closest = closestOptionName (unknown, longOptionNames (app));
        return "unknown option " + unknown + (closest.isEmpty() ? juce::String() : "; did you mean " + closest + "?");
    }

    // CLI11's own parse errors in this tool's words. Its messages start with the option's name.
    juce::String describeParseError (const CLI::ParseError& error)
    {
        const juce::String message (error.what());

        // The two cases share one exception type and are told apart by CLI11's wording. Should
        // that wording change, the message falls through to the end and is reported unaltered.
        if (dynamic_cast<const CLI::ArgumentMismatch*> (&error) != nullptr)
        {
            // A flag's name comes without its dashes.
            if (message.contains (" was given a disallowed flag override"))
                return "--" + message.upToFirstOccurrenceOf (" ", false, false).trimCharactersAtStart ("-") +
                       " takes no value";

            // "--block: 1 required N missing" becomes "--block needs a value".
            if (message.contains (" missing"))
                return message.upToFirstOccurrenceOf (":", false, false) + " needs a value";
        }

        return message;
    }

    // Each line of text within the columns, broken at spaces: a continuation starts under the
    // line's second column (where an option's description starts) or under its indent.
    juce::String fitToColumns (const juce::String& text, int columns)
    {
        juce::StringArray lines;
        lines.addLines (text);
        juce::String fitted;

        for (auto line : lines)
        {
            // Three columns are measured: indent, where the text starts; gap, the first double
            // space after it; and description, where the text goes on after that gap. For the
            // option line of --quiet they are 2, 9 and 21.
            const auto indent = line.length() - line.trimStart().length();
            const auto gap = line.indexOf (indent, "  ");
            const auto description = line.length() - line.substring (gap).trimStart().length();
            // A second column counts only if it starts in the left half: with 80 columns, a
            // description starting at 40 or later continues under the indent. Without a double
            // space gap is -1, and the indent is used too.
            auto continuation =
                juce::String::repeatedString (" ", gap > indent && description < columns / 2 ? description : indent);

            while (line.length() > columns)
            {
                // Looks at one character more than fits, so that a space right after the last
                // column counts: with 80 columns, a word that ends exactly at the 80th stays on
                // the line.
                auto cut = line.substring (0, columns + 1).lastIndexOfChar (' ');

                // There is no space to break at beyond the continuation's own. Cutting there would
                // build the same line again without end, so a word that is too long is left to
                // stick out.
                if (cut <= continuation.length())
                    break;

                // A word too long to follow under the description: the whole description goes
                // on a line of its own, a little in.
                if (continuation.length() +
                        line.substring (cut + 1).upToFirstOccurrenceOf (" ", false, false).length() >
                    columns)
                {
                    cut = gap;
                    continuation = juce::String::repeatedString (" ", indent + 4);
                }

                fitted << line.substring (0, cut).trimEnd() << "\n";
                line = continuation + line.substring (cut + 1);
            }

            fitted << line << "\n";
        }

        return fitted;
    }

    // Holds the CLI11 parser together with what it refers to: adder keeps a reference to app, and
    // app's callbacks point back to adder, to files and into the caller's CommandLine. A Parser
    // must therefore stay in place, neither copied nor moved.
    struct Parser
    {
        Parser (CommandLine& commandLine, const juce::File& workingDirectory) : adder (app, workingDirectory)
        {
            // Called without a name, this removes CLI11's built-in help flag. defineOptions adds
            // its own -h and --help, and adding a name that is already taken throws.
            app.set_help_flag();
            // Unknown options are collected in app.remaining() instead of ending in an exception,
            // so that parseCommandLine can suggest a name for them.
            app.allow_extras();
            // An option given twice takes its last value instead of being an error. CLI11 copies
            // these defaults into an option when it is added, so this has to come before
            // defineOptions.
            app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
            defineOptions (adder, commandLine);
            // Collects the arguments that belong to no option, in their order. The empty group
            // keeps the entry out of the usage text.
            app.add_option ("files", files)->group ("");
        }

        CLI::App app;
        OptionAdder adder;
        std::vector<std::string> files;
    };
} // namespace

// The first problem found sets error and ends the work, and the other fields may then be
// incomplete. The modes are tested in a fixed order: help or version, --generate-example,
// --analyse, --output-dir, and last a single render. Each branch returns, so the checks after it
// do not apply to it.
CommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLine commandLine;
    auto& options = commandLine.render;
    Parser parser (commandLine, workingDirectory);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed;

    for (int i = arguments.size(); --i >= 0;)
    {
        // CLI11 would skip the empty value of "--plot=" and take the next argument instead.
        const auto* option = arguments[i].endsWithChar ('=')
                                 ? parser.app.get_option_no_throw (arguments[i].dropLastCharacters (1).toStdString())
                                 : nullptr;

        // Only an option that takes a value needs this; "--quiet=" goes on as typed. The empty
        // text is pushed before the name because the list is reversed: CLI11 then reads "--plot",
        // next "", and file() reports the missing file name.
        if (option != nullptr && option->get_expected_min() > 0)
        {
            reversed.emplace_back();
            reversed.push_back (arguments[i].dropLastCharacters (1).toStdString());
        }
        else
        {
            reversed.push_back (arguments[i].toStdString());
        }
    }

    try
    {
        // The callbacks run inside this call and fill commandLine. BadValue is not one of CLI11's
        // errors, hence the separate catch for it.
        parser.app.parse (reversed);
    }
    catch (const BadValue& bad)
    {
        commandLine.error = bad.message;
        return commandLine;
    }
    catch (const CLI::ParseError& error)
    {
        commandLine.error = describeParseError (error);
        return commandLine;
    }

    // These are the options CLI11 does not know, left here by allow_extras. Only the first is
    // reported.
    if (const auto unknown = parser.app.remaining(); ! unknown.empty())
    {
        commandLine.error = describeUnknownOption (parser.app, unknown.front());
        return commandLine;
    }

    // Comes after the checks above, so a bad value or an unknown option is reported even next to
    // --help. Neither mode needs a preset or file names, so the rest is skipped.
    if (commandLine.mode == CommandLine::Mode::help || commandLine.mode == CommandLine::Mode::version)
        return commandLine;

    // Done after the parse, when it is known which settings were given: the usage text promises
    // that those override the preset's values. It comes before the checks below, so they judge the
    // settings with the preset in place.
    if (commandLine.preset != nullptr)
        applyPreset (*commandLine.preset, options);

    juce::StringArray positional;

    for (const auto& name : parser.files)
        positional.add (juce::String::fromUTF8 (name.c_str()));

    // An empty juce::File means that the option was not given. file() refuses an empty name, so
    // the two cases cannot be confused.
    if (commandLine.exampleFile != juce::File())
    {
        commandLine.mode = CommandLine::Mode::generateExample;

        if (! positional.isEmpty())
            commandLine.error = "--generate-example takes no input or output file";

        return commandLine;
    }

    // Tested ahead of --output-dir, so that the two together are refused here and not run as a
    // batch.
    if (commandLine.analyse)
    {
        commandLine.mode = CommandLine::Mode::analyse;
        commandLine.batch.inputs = positional;

        if (commandLine.batch.outputFolder != juce::File() || commandLine.batch.skipExisting)
            commandLine.error = "--analyse writes no audio: it takes no --output-dir or --skip-existing";
        else if (positional.isEmpty() && commandLine.batch.inputsFrom.isEmpty())
            commandLine.error = "missing INPUT: --analyse takes the files to measure (or --inputs-from)";

        return commandLine;
    }

    // The --analyse branch has returned by now, so a tolerance found here has no measurement to
    // apply to.
    if (commandLine.toleranceLu.has_value())
    {
        commandLine.error = "--tolerance is for --analyse";
        return commandLine;
    }

    // --output-dir alone makes this a batch, however many names follow: "a.wav b.wav" are then two
    // inputs and not INPUT and OUTPUT.
    if (commandLine.batch.outputFolder != juce::File())
    {
        commandLine.mode = CommandLine::Mode::batch;
        // The names stay as typed, unlike the two names of a single render, which are resolved
        // against workingDirectory below.
        commandLine.batch.inputs = positional;

        if (positional.isEmpty() && commandLine.batch.inputsFrom.isEmpty())
            commandLine.error = "missing INPUT: batch mode takes the files or folders to render (or --inputs-from)";
        else if (commandLine.batch.nullSeparated && commandLine.batch.inputsFrom.isEmpty())
            commandLine.error = "-0 says how --inputs-from's list is separated; give --inputs-from too";

        return commandLine;
    }

    if (commandLine.batch.jobs != 0 || commandLine.batch.inputsFrom.isNotEmpty() || commandLine.batch.nullSeparated)
    {
        commandLine.error =
            "--jobs and --inputs-from are for batch mode, with --output-dir (and -0 with --inputs-from)";
        return commandLine;
    }

    // A name with a space that was not quoted arrives as two: my take.wav out.wav counts as three
    // names and is answered with "too many files: my take.wav out.wav".
    if (positional.size() != 2)
    {
        commandLine.error = positional.isEmpty()     ? juce::String ("missing INPUT and OUTPUT")
                            : positional.size() == 1 ? juce::String ("missing OUTPUT")
                                                     : "too many files: " + positional.joinIntoString (" ");
        return commandLine;
    }

    // The limit bounds the limiter and the loudness target's gain. With the limiter off and no
    // target it would have no effect, so it is refused rather than ignored; adding a target makes
    // it valid again.
    if (options.truePeakLimitDbtp.has_value() && ! options.limiter && ! options.loudnessTargetLufs.has_value())
    {
        commandLine.error = "--true-peak-limit is the limiter's ceiling and bounds --loudness-target; with "
                            "--no-limiter give a target too";
        return commandLine;
    }

    // "-" is standard input or output; the output's name is then only for messages.
    options.inputIsStandardInput = positional[0] == "-";
    // Compared with the text as typed, so "./-" still names a file called "-".
    options.outputIsStandardOutput = positional[1] == "-";
    // The file stays empty for a standard stream, so code that uses input or output as a path has
    // to test the two flags first.
    options.input = options.inputIsStandardInput ? juce::File() : workingDirectory.getChildFile (positional[0]);
    options.output = options.outputIsStandardOutput ? juce::File() : workingDirectory.getChildFile (positional[1]);
    return commandLine;
}

juce::String usage()
{
    // The callbacks need a CommandLine to refer to, but nothing is parsed here, so none of them
    // runs and it stays as it was made.
    CommandLine unused;
    Parser parser (unused, juce::File::getCurrentWorkingDirectory());

    juce::String text;
    text << "Usage: quenvar-render INPUT OUTPUT [options]\n"
         << "   or: quenvar-render [options] --output-dir DIR INPUT...\n"
         << "   or: quenvar-render --analyse [options] INPUT...\n"
         << "   or: quenvar-render --generate-example FILE\n"
         << "\n"
         << "Levels an audio file (" << readableFormatList() << "; mono or stereo) through the Quenvar "
         << "VST3 plug-in. The output format follows OUTPUT's extension (" << outputExtensionList()
         << ") or --format; the sample rate and channel count are the input's (Opus decodes, and is coded, at 48 kHz "
         << "unless the rate is one Opus codes).\n"
         << "INPUT - reads standard input (WAV, W64, RF64, Ogg Opus, MP3, Matroska, WebM or AAC); OUTPUT - writes WAV, "
         << "or the --format given, to standard output, and the summary then goes to standard error.\n"
         << "In batch mode each INPUT goes into DIR under its own name, in its own format or --format's; --meters, "
         << "--plot, --save-state and --report then name folders, which get NAME.csv, NAME.png, NAME.state and "
         << "NAME.json (a --report of - or FILE.json takes a batch of one input). An INPUT that is a folder stands for "
            "the audio files below it (hidden ones skipped), and "
         << "its tree is kept: for the folder coll, coll/A/take.wav goes to DIR/A/take.wav. Missing folders are "
         << "made.\n"
         << "\n"
         << "Parameters, each in its own unit (default, range):\n";

    // Written from the parameter table and not from the parser, because the options registered for
    // the parameters carry no default or range to print.
    for (const auto& info : floatParameters)
        text << "  --" << juce::String (info.id).paddedRight (' ', 14) << info.name << " in " << info.label << " ("
             << numberText (info.defaultValue) << ", " << numberText (info.start) << " to " << numberText (info.end)
             << ")\n";

    text << "\nOptions:\n";

    for (const auto* option : parser.app.get_options())
    {
        // Passes over the parameters, which are listed above, and the positional files, whose
        // group is empty.
        if (option->get_group() != optionGroup)
            continue;

        // Asks for all the names of the option, which come joined by bare commas: "-j,--jobs" is
        // shown as "-j, --jobs".
        auto left = juce::String (option->get_name (false, true)).replace (",", ", ");

        // A flag expects no value, so nothing is printed after its name.
        if (option->get_expected_min() > 0)
            left << " " << option->get_type_name();

        // paddedRight does not shorten, so a left part of more than 17 characters pushes its
        // description to the right. The two spaces after it are the gap by which fitToColumns
        // finds the second column, so they must stay.
        text << "  " << left.paddedRight (' ', 17) << "  " << option->get_description() << "\n";
    }

    text << "\nPresets (--preset NAME; options given as well override its values; each rides with "
            "--look-ahead):\n"
         << describePresets();
    text << "\nWithout --plugin, the plug-in is the first Quenvar.vst3 found of:\n" << pluginSearchHelp();
    // Wrapped last, over the finished text: the paragraphs above are written as single long lines,
    // and the lengths of the lists in them are known only now.
    return fitToColumns (text, 80);
}

} // namespace quenvar::render
