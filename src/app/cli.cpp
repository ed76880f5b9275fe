/*
 * Turns the program's arguments into a ParsedCommandLine: either the options of a run or an exit
 * status that ends the program at once. ParseCommandLine drives it. AddOptions ties each option to
 * a field of RunOptions or OptionValues, CLI11 fills those fields while it parses, TakeNames sorts
 * what CLI11 left over, and the last lines turn the raw values into run options. Help, version and
 * parameter texts go to one stream and usage errors to the other, both handed in by the caller. No
 * file is opened here, so a control file is only a name at this stage.
 */
#include "app/cli.h"

#include "app/output_guard.h"
#include "app/thread_count.h"
#include "input/parameter_table.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <ostream>
#include <sstream>

#ifndef QUOLANTOR_VERSION
// Fallback for a build that does not define the version, so that ProgramVersion still compiles.
#define QUOLANTOR_VERSION "unknown"
#endif

namespace quolantor {

namespace {

constexpr const char* Description =
    "Quolantor simulates an atmospheric new-particle-formation event: small air ions,\n"
    "charged and neutral clusters and particles in size sections, their growth by two\n"
    "vapours, their charging by ion attachment, their loss to a background aerosol and an\n"
    "optional drift past collectors. It reads a control file of 98 value lines and writes\n"
    "the result tables T, L, D and P beside it.\n"
    "\n"
    "Without options the program asks for the output number and before it replaces a\n"
    "result file, and waits for ENTER at the end; the options answer for scripts.";

constexpr const char* Footer =
    "CONTROL_FILE is quolantorcontrol.txt in the current folder when none is named. The\n"
    "growth table quolantorgrowthtable.txt is read from the folder of the control file,\n"
    "and the result files are written there. What to fix in an input is told on standard\n"
    "error, after the message on standard output.\n"
    "\n"
    "Exit status:\n"
    "  0  the result files are written; --check found the run ready to start; --help,\n"
    "     --version or --parameters\n"
    "  1  no results: a stop with its message (a defective control line, a refused\n"
    "     overwrite, ...), the failure report of the evolution, or a fault told on\n"
    "     standard error\n"
    "  2  a usage error: an unknown option, a missing or bad value, more than one control\n"
    "     file, --batch without --number\n"
    "  128 + N  ended by signal N (SIGINT 130, SIGTERM 143); while the result files are\n"
    "     written, their temporaries are removed first";

// Both figures count characters. Option texts start after column 22 and may reach column 79, which
// leaves 57 for the text of a line.
constexpr std::size_t HelpWidth = 79;
constexpr std::size_t OptionColumn = 22;

// The help as a manual page shows it: the usage line first, option texts wrapped under their
// column, a value shown only by its name.
class HelpFormatter final : public CLI::Formatter {
  public:
    HelpFormatter() { column_width(OptionColumn); }

    // Puts the help together from CLI11's own parts but with the fixed UsageLine on top. The
    // unnamed argument, the program name CLI11 passes, is not needed for that.
    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        return std::string(UsageLine) + "\n\n" + app->get_description() + "\n" +
               make_positionals(app) + make_groups(app, mode) + "\n" + make_footer(app);
    }

    // A flag has type size 0 and takes no value, so nothing follows its name. An option with an
    // empty type name is shown the same way.
    std::string make_option_opts(const CLI::Option* opt) const override {
        const std::string name = opt->get_type_name();
        return opt->get_type_size() == 0 || name.empty() ? std::string() : " " + name;
    }

    std::string make_option_desc(const CLI::Option* opt) const override {
        // Words wrapped to the width; format_help indents each continuation line.
        std::string wrapped;
        std::size_t lineLength = 0;
        std::istringstream words(opt->get_description());
        for (std::string word; words >> word;) {
            // The 1 is the blank before the word. With 50 characters on the line, a word of 6
            // still fits (22 + 50 + 1 + 6 = 79) and one of 7 starts a new line. A word too long
            // for any line is put on its own line unbroken, since an empty line never wraps.
            if (lineLength > 0 && OptionColumn + lineLength + 1 + word.size() > HelpWidth) {
                wrapped += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                wrapped += ' ';
                ++lineLength;
            }
            wrapped += word;
            lineLength += word.size();
        }
        return wrapped;
    }
};

// A whole number lo..hi, told in words when it is not.
CLI::Validator WholeNumberIn(int lo, int hi) {
    // CLI11 takes an empty string from a validator as approval and any other text as the error
    // message.
    return CLI::Validator(
        [lo, hi](std::string& text) {
            int value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            // The whole text must be used up: "7x" stops at the x and is refused. from_chars skips
            // no leading blank and takes no plus sign, so " 7" and "+7" fail too, as do an empty
            // text and a number too large for int.
            if (ec != std::errc() || stop != end || value < lo || value > hi) {
                return "\"" + text + "\" is not a whole number " + std::to_string(lo) + ".." +
                       std::to_string(hi);
            }
            return std::string();
        },
        "");
}

void UsageError(std::ostream& err, const std::string& what) {
    err << "quolantor: " << what << '\n'
        << UsageLine << '\n'
        << "Try 'quolantor --help' for more information.\n";
}

// What the options take, beside the run options themselves.
struct OptionValues {
    std::string ControlFile;
    int Number = 0;
    bool Yes = false;
    bool No = false;
    bool Parameters = false;
    // The app owns both options, so these pointers hold only while it lives. Their count() tells
    // an option that was given from one left at its default.
    CLI::Option* File = nullptr;
    CLI::Option* NumberOption = nullptr;
};

// The app keeps references to the fields of o and v and writes to them during the parse, so both
// must outlive it. Values that need no further work go straight into o; the others wait in v.
void AddOptions(CLI::App& app, RunOptions& o, OptionValues& v) {
    app.set_help_flag("-h,--help", "Print this help and exit");
    // The exception leaves the parse at once and is caught in ParseCommandLine, which prints the
    // version.
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "Print the version and exit");
    app.add_flag("--parameters", v.Parameters,
                 "Print the table of the 98 control lines (line, key, kind, unit, description; "
                 "tab-separated) and exit");
    v.File =
        app.add_option("CONTROL_FILE", v.ControlFile, "The control file (quolantorcontrol.txt)")
            ->type_name("");
    v.NumberOption = app.add_option("-n,--number", v.Number,
                                    "Answer the prompt for the output number: N names the result "
                                    "files (7: T007.xl, L007.txt, D007.xl, P007.xl)")
                         ->check(WholeNumberIn(1, 999))
                         ->type_name("N");
    CLI::Option* yesOption =
        app.add_flag("-y,--overwrite", v.Yes, "Answer yes to every question to overwrite a file");
    CLI::Option* noOption = app.add_flag(
        "--no-overwrite", v.No,
        "Answer no: an existing result file stops the run (status 1), files untouched");
    // Giving both is a parse error, so Yes and No are never both true afterwards.
    yesOption->excludes(noOption);
    app.add_flag("--batch", o.Batch,
                 "Never read standard input and never wait for ENTER; needs --number. A "
                 "question still to be asked (an existing file without -y or --no-overwrite) "
                 "stops the run instead");
    app.add_flag("-q,--quiet", o.Quiet,
                 "No banner, summary or progress rows on standard output; the messages of stops "
                 "and faults and the questions still asked appear");
    app.add_flag("--check", o.CheckOnly,
                 "Read and check the control file and the growth table, size the grid and see "
                 "that the folder takes new files; print the summary line, write nothing, ask "
                 "and wait for nothing; status 0 when the run would start");
    app.add_flag("--netcdf", o.Netcdf,
                 "Also write Q<N>.nc: every recorded distribution, series and control value, "
                 "NetCDF-4 with CF metadata (for quolantor-plot, xarray, ...)");
    app.add_flag("--xlsx", o.Xlsx,
                 "Also write Q<N>.xlsx: a workbook of the T, L, D and P tables with numeric "
                 "cells and units");
    app.add_option("--threads", o.Threads,
                   "Threads of the computation (1: serial; 0, the default: QUOLANTOR_THREADS "
                   "or every CPU the program may use)")
        ->check(WholeNumberIn(0, MaxRunThreads))
        ->type_name("N");
}

// The control files named: what CLI11 leaves is unknown options and the names after the
// first (after "--" every argument is a name). Returns the usage error, if any.
std::string TakeNames(const CLI::App& app, const OptionValues& v, std::vector<std::string>& names) {
    if (v.File->count() > 0) {
        names.push_back(v.ControlFile);
    }
    bool onlyNames = false;
    for (const std::string& a : app.remaining()) {
        // Only the first "--" is a marker; a second one counts as a name. A lone "-" is a name as
        // well, while "-x" before the marker is an unknown option.
        if (!onlyNames && a == "--") {
            onlyNames = true;
        } else if (!onlyNames && a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else {
            names.push_back(a);
        }
    }
    if (names.size() > 1) {
        return "more than one control file: " + names[0] + " and " + names[1];
    }
    return {};
}

// The command line as a shell would take it back, for the history of derived files.
std::string ShellCommandLine(const std::vector<std::string>& args) {
    std::string line = "quolantor";
    for (const std::string& a : args) {
        // An empty argument needs quotes too, or it would vanish from the line.
        const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`") == std::string::npos;
        if (plain) {
            line += " " + a;
            continue;
        }
        line += " '";
        for (char c : a) {
            // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
            // escaped quote and opens it again: it's becomes 'it'\''s'.
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

} // namespace

std::string_view ProgramVersion() {
    return QUOLANTOR_VERSION;
}

std::string VersionLines() {
    return "quolantor " + std::string(ProgramVersion()) + "\nmodel " + std::string(VersionText) +
           "\n";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
    ParsedCommandLine parsed;
    RunOptions& o = parsed.Options;
    // Returns a copy of parsed as it stands, so after an early stop the options may be filled only
    // in part.
    const auto stop = [&](int status) {
        parsed.ExitStatus = status;
        return parsed;
    };

    CLI::App app{Description, "quolantor"};
    app.footer(Footer);
    app.formatter(std::make_shared<HelpFormatter>());
    app.allow_extras(); // told apart below: an unknown option or a second control file
    OptionValues v;
    AddOptions(app, o, v);

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The help and version exceptions derive from ParseError, so their handlers must come first;
    // otherwise a call for help would end as a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return stop(ExitSuccess);
    } catch (const CLI::CallForVersion&) {
        out << VersionLines();
        return stop(ExitSuccess);
    } catch (const CLI::ParseError& e) {
        UsageError(err, e.what());
        return stop(ExitUsageError);
    }
    // Comes before the check of the names, so the table is printed even when unknown options or
    // several names stand beside --parameters.
    if (v.Parameters) {
        out << ParameterTableText();
        return stop(ExitSuccess);
    }

    std::vector<std::string> names;
    if (const std::string error = TakeNames(app, v, names); !error.empty()) {
        UsageError(err, error);
        return stop(ExitUsageError);
    }
    // A --check run asks nothing, so it may be a batch run without a number.
    if (o.Batch && !o.CheckOnly && v.NumberOption->count() == 0) {
        UsageError(err, "--batch needs --number: no one is there to answer the prompt");
        return stop(ExitUsageError);
    }

    o.CommandLine = ShellCommandLine(args);
    o.Arguments = names;
    // Without the option OutputNumber keeps its initial value, so the 0 in v.Number never passes
    // for an answer.
    if (v.NumberOption->count() > 0) {
        o.OutputNumber = v.Number;
    }
    o.Overwrite =
        v.Yes ? OverwritePolicy::Yes : (v.No ? OverwritePolicy::No : OverwritePolicy::Ask);
    return parsed;
}

} // namespace quolantor
