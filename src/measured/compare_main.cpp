// quolantor-compare: a model run beside a measured event, on the instrument's bins and times.
#include "measured/instrument_view.h"
#include "measured/metrics.h"
#include "measured/model_run.h"
#include "measured/plot_data.h"
#include "measured/readers.h"
#include "measured/time_axis.h"

#include <CLI/CLI.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace quolantor::measured;

namespace {

constexpr const char* PlotScriptName = "quolantor-compare-plot";
// An absolute path is needed because execl does not search PATH.
constexpr const char* Python = "/usr/bin/python3";

// The drawing script beside this program (installed or built), else the one of the sources.
fs::path PlotScript() {
    // The error_code forms keep a failed lookup from throwing; a system without a readable
    // /proc/self/exe just goes on to the source path.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path sibling = self.parent_path() / PlotScriptName;
        if (fs::exists(sibling, error)) {
            return sibling;
        }
    }
    // A path fixed when the program is built, returned without testing that it exists; a wrong one
    // shows up as a failing exit status from Draw.
    return QUOLANTOR_COMPARE_PLOT_SCRIPT;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        // The cast to unsigned char matters for bytes above 127: a negative char passed to tolower
        // is undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Runs the drawing script on the arrays; returns its exit status.
int Draw(const fs::path& data, const std::string& picture) {
    // Built before the fork so that the child has only to call execl with strings that are already
    // in place.
    const std::string script = PlotScript().string();
    const pid_t child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        execl(Python, Python, script.c_str(), data.c_str(), picture.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails, since on success it does not return.
        std::cerr << "quolantor-compare: cannot start " << Python << " " << script << "\n";
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR repeats it; another error ends the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A script killed by a signal has no exit status and counts as 1, so the caller sees zero only
    // after a normal, successful exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

// Returns 0 on success, 2 for a command line that cannot be used and 1 for a failure while
// reading, comparing, writing or drawing. The options are checked first, so a usage error is
// reported before the run or the measurement is opened.
int main(int argc, char** argv) {
    CLI::App app{"Compares a Quolantor run with a measured size spectrum: the model on the "
                 "instrument's bins and times, the log10 metrics per quantity and size class, "
                 "apparent growth and formation rates, and a picture.",
                 "quolantor-compare"};
    app.set_version_flag("--version", std::string("quolantor-compare ") + QUOLANTOR_VERSION);
    std::string runFile, measuredFile, classesText = "1.5-3,3-7,7-20", eventStart, layoutText,
                                       picture, metricsFile;
    std::vector<std::string> quantityTexts, variableTexts;
    double floor = 1;
    std::optional<int> year;
    bool flagColumn = false;
    app.add_option("RUN", runFile, "The run's NetCDF file (quolantor --netcdf)")->required();
    app.add_option("MEASURED", measuredFile,
                   "The measurement: NetCDF, a text matrix, or a sum file (--layout sum)")
        ->required();
    app.add_option("--quantity", quantityTexts,
                   "pos_ions, neg_ions, pos_particles, neg_particles or particles: the quantities "
                   "compared (default: every one a NetCDF file holds), or the one a text file "
                   "holds (default particles)");
    app.add_option("--classes", classesText,
                   "Size classes in nm, LO-HI separated by commas (default 1.5-3,3-7,7-20)");
    app.add_option("--floor", floor,
                   "Cells below this dN/dlog10(Dp), cm-3, in the model or the measurement are "
                   "not compared (default 1)");
    app.add_option("--event-start", eventStart,
                   "The model's time 0: an ISO date and time, or hours after the measurement's "
                   "first time (default: its first time)");
    app.add_option("--layout", layoutText,
                   "netcdf, matrix or sum (default: by the file name, .nc NetCDF, .sum a sum "
                   "file, else a text matrix)");
    app.add_option("--variable", variableTexts,
                   "FILE_NAME=QUANTITY: a NetCDF variable of another name holding a quantity");
    app.add_option("--year", year, "The year of a sum file's days of the year");
    app.add_flag("--flag-column", flagColumn,
                 "The sum file's last column holds quality flags; rows not 0 are left out");
    app.add_option("-o,--output", picture, "The picture: .png, .pdf or .svg");
    app.add_option("--metrics", metricsFile, "The metrics table (CSV)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version through the same exception with code 0; its various
        // error codes are folded into 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    auto usage = [&](const std::string& text) {
        std::cerr << "quolantor-compare: " << text << "\n"
                  << "Usage: quolantor-compare RUN.nc MEASURED [OPTIONS] -o compare.png "
                     "--metrics metrics.csv (see --help)\n";
        return 2;
    };
    if (picture.empty() && metricsFile.empty()) {
        return usage("nothing to write: give -o PICTURE, --metrics FILE or both");
    }
    if (!picture.empty()) {
        // Lowering the extension lets "event.PNG" pass; a picture name without an extension is
        // turned away.
        const std::string ext = Lower(fs::path(picture).extension().string());
        if (ext != ".png" && ext != ".pdf" && ext != ".svg") {
            return usage("-o " + picture + ": the picture is a .png, .pdf or .svg file");
        }
    }
    ReadOptions read;
    // A separate try block, because the same exception type means a usage error here (exit 2) but
    // a data error further down (exit 1).
    try {
        read = ReadOptionsOf(Lower(layoutText), quantityTexts, variableTexts, year, flagColumn);
    } catch (const MeasurementError& e) {
        return usage(e.what());
    }
    // The negated test rejects NaN as well as zero and negatives; infinity needs the second test.
    if (!(floor > 0) || !std::isfinite(floor)) {
        return usage("--floor: the floor is a positive concentration in cm-3");
    }
    try {
        ComparisonOptions options;
        options.Classes = ParseSizeClasses(classesText);
        options.Floor = floor;
        options.Quantities = read.Quantities;
        const ModelRun run = ReadModelRun(runFile);
        const Measurement m = ReadMeasurement(measuredFile, read);
        // Automatic layout is resolved here just to decide on the note below. A NetCDF file names
        // its quantities, whereas a text file without --quantity has been read as particles, which
        // the user should know.
        const Layout layout =
            read.FileLayout == Layout::Auto ? DetectLayout(measuredFile) : read.FileLayout;
        if (layout != Layout::Netcdf && quantityTexts.empty()) {
            std::cerr << "quolantor-compare: " << measuredFile
                      << " read as particles (give --quantity for another quantity)\n";
        }
        if (m.DroppedRows > 0) {
            std::cerr << "quolantor-compare: " << measuredFile << ": " << m.DroppedRows
                      << " flagged row" << (m.DroppedRows == 1 ? "" : "s") << " left out\n";
        }
        // Must follow the reading of the measurement, because an empty start or one given in hours
        // counts from its first time.
        options.EventStartSeconds = EventStartSeconds(eventStart, m);
        const Comparison c = Compare(run, m, options);
        if (!metricsFile.empty()) {
            std::ofstream out(metricsFile, std::ios::binary);
            out << MetricsCsv(c);
            // Closing before the test forces the buffered text out, so a full disk is noticed here
            // and not lost in the destructor. The table is written before the picture, so it
            // remains when drawing fails.
            out.close();
            if (!out) {
                throw MeasurementError(metricsFile + ": cannot be written");
            }
        }
        if (!picture.empty()) {
            // The process id keeps two comparisons running at the same time from sharing one
            // temporary file.
            const fs::path data = fs::temp_directory_path() /
                                  ("quolantor-compare-" + std::to_string(getpid()) + ".nc");
            WritePlotData(data.string(), c, m, options.Classes, runFile);
            const int status = Draw(data, picture);
            std::error_code ignored;
            // Removed before the status is looked at, so that a failed drawing does not leave the
            // file behind. A failure to remove it does not change the result.
            fs::remove(data, ignored);
            if (status != 0) {
                return 1; // the script has said what failed
            }
        }
    } catch (const MeasurementError& e) {
        std::cerr << "quolantor-compare: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quolantor-compare: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
