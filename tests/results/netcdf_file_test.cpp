/*
 * Writes result files for small prepared runs and reads them back through the NetCDF C library,
 * comparing values, attributes and failure behaviour with the run they came from. The fixture
 * fills the run, Write turns it into Q007.nc in a scratch folder, and a reader then opens that
 * file, so a test has to change the run before it calls Write. Sections and intervals count from 1
 * and time points from 0, while the arrays read back are flat and start at 0, with the section or
 * fraction running fastest. The interrupt test changes TMPDIR and the SIGTERM handler for the
 * whole process and puts both back before its expectations.
 */
#include "results/netcdf_file.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "results/postprocess.h"
#include "results/result_fixture.h"
#include "simulation/setup.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quolantor {
namespace {

namespace fs = std::filesystem;

// Reads a NetCDF file back through the C library.
class NcReader {
  public:
    // A failed open is only remembered in status_. The caller has to check Open() before reading,
    // since the other methods use id_ without looking at the status.
    explicit NcReader(const fs::path& file) { status_ = nc_open(file.c_str(), NC_NOWRITE, &id_); }
    // Closes only what was opened. A reader used as a temporary releases the file at the end of
    // its statement, which lets the same test open it again for writing.
    ~NcReader() {
        if (status_ == NC_NOERR) {
            nc_close(id_);
        }
    }
    bool Open() const { return status_ == NC_NOERR; }
    // Asks the library directly and not through Id(), because here a missing variable is a valid
    // answer and Id() would record a test failure.
    bool Has(const std::string& var) const {
        int v = 0;
        return nc_inq_varid(id_, var.c_str(), &v) == NC_NOERR;
    }
    // Lengths come in the order of the dimensions, slowest first: a table of 5 time points by 10
    // sections gives {5, 10}.
    std::vector<std::size_t> Shape(const std::string& var) const {
        int v = Id(var), dims[NC_MAX_VAR_DIMS], rank = 0;
        nc_inq_varndims(id_, v, &rank);
        nc_inq_vardimid(id_, v, dims);
        std::vector<std::size_t> shape(static_cast<std::size_t>(rank));
        for (int i = 0; i < rank; ++i) {
            nc_inq_dimlen(id_, dims[i], &shape[static_cast<std::size_t>(i)]);
        }
        return shape;
    }
    // Reads the whole variable in one flat array, with the library converting the stored type to
    // double. The size is the product of the dimension lengths, so a variable without dimensions
    // gives one value.
    std::vector<double> Values(const std::string& var) const {
        std::size_t total = 1;
        for (std::size_t n : Shape(var)) {
            total *= n;
        }
        std::vector<double> v(total);
        EXPECT_EQ(nc_get_var_double(id_, Id(var), v.data()), NC_NOERR) << var;
        return v;
    }
    std::string Text(const std::string& var, const char* att) const {
        const int v = var.empty() ? NC_GLOBAL : Id(var);
        std::size_t length = 0;
        if (nc_inq_attlen(id_, v, att, &length) != NC_NOERR) {
            return "<none>";
        }
        // The attribute's length counts no terminator that the library would add, so the string is
        // sized to exactly that length before it is filled.
        std::string s(length, '\0');
        nc_get_att_text(id_, v, att, s.data());
        return s;
    }
    double Number(const std::string& var, const char* att) const {
        double x = 0;
        EXPECT_EQ(nc_get_att_double(id_, Id(var), att, &x), NC_NOERR) << var << " " << att;
        return x;
    }
    // For variables with one dimension. The library allocates each string, so they are copied into
    // std::string first and then handed back with nc_free_string; freeing them earlier would leave
    // the copies reading released memory.
    std::vector<std::string> Strings(const std::string& var) const {
        std::vector<char*> p(Shape(var)[0]);
        nc_get_var_string(id_, Id(var), p.data());
        std::vector<std::string> s(p.begin(), p.end());
        nc_free_string(p.size(), p.data());
        return s;
    }
    // Variable ids run from 0 in the order of definition, so the names come out in that order too.
    std::vector<std::string> VariableNames() const {
        int count = 0;
        nc_inq_nvars(id_, &count);
        std::vector<std::string> names;
        for (int v = 0; v < count; ++v) {
            char name[NC_MAX_NAME + 1];
            nc_inq_varname(id_, v, name);
            names.emplace_back(name);
        }
        return names;
    }
    nc_type Type(const std::string& var) const {
        nc_type t = 0;
        nc_inq_vartype(id_, Id(var), &t);
        return t;
    }

  private:
    // A missing name is recorded as a failure with the name in the message, but the test goes on
    // with the id -1.
    int Id(const std::string& var) const {
        int v = -1;
        EXPECT_EQ(nc_inq_varid(id_, var.c_str(), &v), NC_NOERR) << var;
        return v;
    }
    int id_ = -1;
    int status_ = -1;
};

// Held as a double because Values() returns doubles; a float converts to double exactly, so fill
// values can be compared with EXPECT_EQ.
constexpr double Fill = NC_FILL_FLOAT;

// Prepares a run of 4 intervals, hence 5 time points, and 10 sections, with values chosen so that
// a swapped index or a lost digit shows up in the comparison.
class NetcdfFileTest : public ::testing::Test {
  protected:
    NetcdfFileTest() {
        // Particles in sections 2..6 growing with time, some charged; time point 1 holds none
        // so that its means and polarity are label codes.
        for (int j = 0; j <= 4; ++j) {
            for (int s = 2; s <= 6; ++s) {
                // Tens carry the section and units the time point, so each filled cell is
                // distinct: section 3 at time point 2 gives 32.125. Dividing by 8 or 16 is exact
                // in binary (4.015625 and 2.0078125), which allows comparison without a tolerance.
                const float v = j == 1 ? 0.0f : static_cast<float>(10 * s + j) + 0.125f;
                run.Sim.Rec.DistNeu.At(s, j) = v;
                run.Sim.Rec.DistPos.At(s, j) = v / 8;
                run.Sim.Rec.DistNeg.At(s, j) = s == 6 ? 0.0f : v / 16;
            }
            // One third has no exact binary form, so a detour through float on the way to the file
            // would change the value and be noticed.
            run.Sim.Rec.IonPosByInterval[j] = 800.0 + 1.0 / 3.0 + j;
            run.Sim.Rec.IonNegByInterval[j] = 700.0 + j;
            run.Sim.Rec.BgChargeByInterval[j] = -12.5f + static_cast<float>(j);
            // Time point 3 has no background particles, so the charge per particle would divide by
            // zero there and the file has to hold a fill value.
            run.Sim.Coefs.BgConcProfile[j] = j == 3 ? 0 : 1000.0 + j;
            run.Sim.Coefs.BgDiamProfile[j] = 100.0 + j;
        }
        for (int s = 0; s <= 8; ++s) {
            // Two entries per interval plus the start make 9 for 4 intervals. Time point j
            // therefore belongs to entry 2j: time point 3 reads entry 6, which is 0.75.
            run.Sim.Coefs.PulseProfile[s] = s / 8.0;
        }
        run.P.SourceNeutral.Main = 2;
        run.P.SentinelLabel = "-";
        // Growth from a table: 1 nm/h at 1 nm rising to 5 nm/h at 11 nm; the evolution's
        // tables hold it in sections (1 nm) per second at each section's upper edge k + 1.
        run.Table.Count = 2;
        run.Table.Rows[1] = {1, 1 / 3600.0};
        run.Table.Rows[2] = {11, 5 / 3600.0};
        for (int s = 1; s <= 4; ++s) {
            for (int k = 1; k <= 10; ++k) {
                // The slope is (5 - 1) / (11 - 1) = 0.4 nm/h per nm. Section k ends at k + 1 nm,
                // so its rate is 1 + k * 0.4: section 10 ends at 11 nm and gets 5 nm/h, divided by
                // 3600 for seconds.
                const auto perSecond = static_cast<float>((1 + k * 0.4) / 3600);
                run.Sim.Coefs.GrowthChargedTab.At(k, s) = perSecond;
                run.Sim.Coefs.GrowthNeutralTab.At(k, s) = perSecond;
            }
        }
        record.ProgramVersion = "Quolantor test";
        record.CommandLine = "quolantor --netcdf control.txt";
        record.ControlFileText = "= heading\n1 first line:L1\n=== THE END ===\n";
        // The literal is split in two because a hex escape takes in all hex digits that follow,
        // and the C would otherwise become part of the character code.
        run.Text.Labels[4] = "t\xB0"
                             "C"; // a label saved in Latin-1
    }
    // Leaves out the thread count, so the writer's default applies. A Fault thrown by the writer
    // passes on to the test.
    void Write() { WriteNetcdfFile(dir.Path, "007", run.P, run.Text, run.Table, run.Sim, record); }
    fs::path File() const { return dir.Path / "Q007.nc"; }

    test::ScratchFolder dir;
    test::SmallRun run;
    RunRecord record;
};

TEST_F(NetcdfFileTest, EveryVariableEqualsTheRecordsItCameFrom) {
    Write();
    NcReader nc(File());
    ASSERT_TRUE(nc.Open());
    auto r = std::make_unique<ResultSeries>();
    // The expected series come from the same functions on the same run, so this test checks what
    // reaches the file and not the formulas themselves.
    DeriveResults(run.P, run.Sim, *r);
    DeriveSpectrum(run.P, run.Sim, *r);
    const int n = run.Sim.Grid.SectCount;

    EXPECT_EQ(nc.Values("time"), (std::vector<double>{0, 600, 1200, 1800, 2400}));
    const std::vector<double> diameter = nc.Values("diameter");
    const std::vector<double> bounds = nc.Values("diameter_bnds");
    const std::vector<double> mobility = nc.Values("mobility");
    // Stops the test here if the size is wrong, since the loop below indexes the array by section.
    ASSERT_EQ(diameter.size(), 10u);
    for (int k = 1; k <= n; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        EXPECT_DOUBLE_EQ(diameter[i], k + 0.5); // section k covers k..k+1 nm
        EXPECT_DOUBLE_EQ(bounds[2 * i], k);
        EXPECT_DOUBLE_EQ(bounds[2 * i + 1], k + 1);
        EXPECT_DOUBLE_EQ(mobility[i], DiameterToMobility(k + 0.5, {293.15, 1013}, 1.5));
    }

    const std::vector<std::pair<const char*, const SectionIntervalTable*>> dists = {
        {"positive", &run.Sim.Rec.DistPos},
        {"negative", &run.Sim.Rec.DistNeg},
        {"neutral", &run.Sim.Rec.DistNeu}};
    for (const auto& [word, table] : dists) {
        // Time points by sections, with the section running fastest.
        const std::vector<std::size_t> shape = {5, 10};
        EXPECT_EQ(nc.Shape(std::string("concentration_") + word), shape);
        const std::vector<double> conc = nc.Values(std::string("concentration_") + word);
        const std::vector<double> perDecade = nc.Values(std::string("dndlogdp_") + word);
        for (int j = 0; j <= 4; ++j) {
            for (int k = 1; k <= n; ++k) {
                // Section 3 at time point 2 sits at 2 * 10 + 3 - 1 = 22.
                const auto i = static_cast<std::size_t>(j * n + k - 1);
                EXPECT_EQ(conc[i], table->At(k, j)) << word << " " << j << " " << k;
                // The density is the content of a section divided by its width in decades: section
                // 1 covers 1 to 2 nm, which is log10(2) = 0.301. The quotient is rounded, so it is
                // compared within float precision, while the concentration above must match
                // exactly.
                const double width = std::log10((k + 1.0) / k);
                EXPECT_FLOAT_EQ(perDecade[i], table->At(k, j) / width) << word;
            }
        }
    }

    const std::vector<double> ionPos = nc.Values("ion_positive");
    const std::vector<double> charge = nc.Values("background_net_charge");
    const std::vector<double> perParticle = nc.Values("background_charge_per_particle");
    const std::vector<double> sourceNeu = nc.Values("source_neutral");
    for (int j = 0; j <= 4; ++j) {
        const auto i = static_cast<std::size_t>(j);
        EXPECT_EQ(ionPos[i], run.Sim.Rec.IonPosByInterval[j]); // the double, unrounded
        EXPECT_EQ(nc.Values("ion_negative")[i], run.Sim.Rec.IonNegByInterval[j]);
        EXPECT_EQ(charge[i], run.Sim.Rec.BgChargeByInterval[j]);
        EXPECT_EQ(nc.Values("background_diameter")[i], 100.0 + j);
        EXPECT_EQ(nc.Values("background_concentration")[i], run.Sim.Coefs.BgConcProfile[j]);
        if (j == 3) {
            EXPECT_EQ(perParticle[i], NC_FILL_DOUBLE); // no background particles
        } else {
            EXPECT_DOUBLE_EQ(perParticle[i], charge[i] / (1000.0 + j));
        }
        // For time point 3 this is 2 * 6 / 8 = 1.5, the neutral source times pulse entry 6.
        EXPECT_DOUBLE_EQ(sourceNeu[i], 2 * (2 * j) / 8.0); // source times the pulse profile
        EXPECT_DOUBLE_EQ(nc.Values("source_positive")[i], 3 * (2 * j) / 8.0);
    }

    const std::vector<std::pair<std::string, const PerTimePoint<float>*>> series = {
        {"total_positive", &r->TotalAll[PositiveCharge]},
        {"total_negative", &r->TotalAll[NegativeCharge]},
        {"total_neutral", &r->TotalAll[NeutralCharge]},
        {"total_in_range_positive", &r->TotalWin[PositiveCharge]},
        {"total_in_range_neutral", &r->TotalWin[NeutralCharge]},
        {"mean_diameter_positive", &r->MeanAll[PositiveCharge]},
        {"mean_diameter_negative", &r->MeanAll[NegativeCharge]},
        {"mean_diameter_in_range_neutral", &r->MeanWin[NeutralCharge]},
        {"polarity_index", &r->PolarityAll},
        {"polarity_index_in_range", &r->PolarityWin}};
    // Counts the label codes met, so that the test fails if the run stops producing them and the
    // fill value branch is no longer exercised.
    int codes = 0;
    for (const auto& [name, values] : series) {
        const std::vector<double> v = nc.Values(name);
        for (int j = 0; j <= 4; ++j) {
            const double expected = (*values)[j];
            // A label code is a marker for a text kept in the place of a number. In the file it
            // must appear as the fill value, and the variable must declare that value so that
            // readers can mask it.
            if (IsLabelCode(expected)) {
                ++codes;
                EXPECT_EQ(v[static_cast<std::size_t>(j)], Fill) << name << " " << j;
                EXPECT_EQ(nc.Number(name, "_FillValue"), Fill) << name;
            } else {
                EXPECT_EQ(v[static_cast<std::size_t>(j)], expected) << name << " " << j;
            }
        }
    }
    EXPECT_GE(codes, 6); // the means of time point 1 and both polarity indices of 0 and 1

    const std::vector<double> fraction = nc.Values("fraction_neutral");
    const std::vector<double> spectrum = nc.Values("spectrum_positive");
    for (int j = 0; j <= 4; ++j) {
        for (int k = 1; k <= r->FractionCount; ++k) {
            // Rows are as long as the number of fractions, not the number of sections.
            EXPECT_EQ(fraction[static_cast<std::size_t>(j * r->FractionCount + k - 1)],
                      r->FracContent[NeutralCharge].At(k, j));
        }
        for (int k = 1; k <= SpectrumFractions; ++k) {
            // The series hold the content of each fraction; the file holds it per decade of
            // diameter, so the content is divided by the common logarithmic width of the
            // fractions.
            EXPECT_DOUBLE_EQ(spectrum[static_cast<std::size_t>(j * SpectrumFractions + k - 1)],
                             r->SpectrumContent[PositiveCharge].At(k, j) / r->DecadeWidth);
        }
    }
    // The range 2.5 to 5.5 nm in two equal fractions gives 2.5..4 and 4..5.5, with these
    // midpoints.
    EXPECT_EQ(nc.Values("fraction_diameter"), (std::vector<double>{3.25, 4.75}));

    // Growth per interval and section at the upper section edge, from the evolution's tables.
    const std::vector<double> growth = nc.Values("growth_rate_neutral");
    // Growth belongs to the 4 intervals, not to the 5 time points.
    ASSERT_EQ(nc.Shape("growth_rate_neutral"), (std::vector<std::size_t>{4, 10}));
    for (int k = 1; k <= n; ++k) {
        const double upper = k + 1.0;
        const double expected = 1 + (upper - 1) * 0.4; // nm/h
        // The offset 2 * n selects the third interval; the charged rates below are read from the
        // first. The tables hold float rates per second, so the comparison allows a relative error
        // of 1e-5. Section 3 ends at 4 nm and expects 2.2 nm/h.
        EXPECT_NEAR(growth[static_cast<std::size_t>(2 * n + k - 1)], expected, 1e-5 * expected);
        EXPECT_NEAR(nc.Values("growth_rate_charged")[static_cast<std::size_t>(k - 1)], expected,
                    1e-5 * expected);
    }
    EXPECT_EQ(nc.Values("growth_table_diameter"), (std::vector<double>{1, 11}));
    EXPECT_NEAR(nc.Values("growth_table_rate")[1], 5, 1e-12);

    const std::vector<std::string> labels = nc.Strings("control_label");
    const std::vector<std::string> values = nc.Strings("control_value");
    ASSERT_EQ(labels.size(), 98u);
    EXPECT_EQ(labels[67], "L68");
    EXPECT_EQ(labels[3], "t\xC2\xB0"
                         "C"); // UTF-8, as NetCDF texts are read
    EXPECT_EQ(values[67], "v68");
    EXPECT_EQ(nc.Values("control_line")[97], 98);
}

TEST_F(NetcdfFileTest, CarriesTheConventionsUnitsAndTheRunsProvenance) {
    Write();
    NcReader nc(File());
    ASSERT_TRUE(nc.Open());
    EXPECT_EQ(nc.Text("", "Conventions"), "CF-1.10");
    EXPECT_EQ(nc.Text("", "history"), record.CommandLine);
    EXPECT_EQ(nc.Text("", "control_file_text"), record.ControlFileText);
    EXPECT_EQ(nc.Text("", "program_version"), "Quolantor test");
    EXPECT_EQ(nc.Text("", "drift"), "off");
    // The attribute name joins the line number, padded to two digits, and the label; its value is
    // the text of that line.
    EXPECT_EQ(nc.Text("", "control_01_L1"), "v1");
    EXPECT_EQ(nc.Text("", "control_98_L98"), "v98");
    EXPECT_EQ(nc.Text("", "control_04_t_C"), "v4"); // the Latin-1 label's degree sign

    // Without drift these variables must be absent altogether, not present and filled with zeros.
    EXPECT_FALSE(nc.Has("drift_source_neutral"));
    EXPECT_FALSE(nc.Has("drift_growth_rate_neutral"));
    for (const std::string& name : nc.VariableNames()) {
        EXPECT_NE(nc.Text(name, "long_name"), "<none>") << name;
        // Texts and the control line numbers are not measured quantities and are excused from
        // having units.
        if (nc.Type(name) != NC_STRING && name != "control_line") {
            EXPECT_NE(nc.Text(name, "units"), "<none>") << name;
        }
    }
    EXPECT_EQ(nc.Text("concentration_neutral", "units"), "cm-3");
    EXPECT_EQ(nc.Text("concentration_neutral", "coordinates"), "mobility");
    EXPECT_EQ(nc.Text("diameter", "bounds"), "diameter_bnds");
    EXPECT_EQ(nc.Text("growth_rate_charged", "units"), "nm h-1");
    EXPECT_EQ(nc.Text("mobility", "units"), "cm2 V-1 s-1");
    EXPECT_EQ(nc.Text("time", "units"), "s");
}

// A user adds an attribute to the file in place (as ncatted does): the library opens it for
// writing, and the values stay what they were. The variables come in the order they were
// defined, the time axis first.
TEST_F(NetcdfFileTest, TheFileOpensForEditingInPlace) {
    Write();
    // The temporary reader closes the file at the end of this statement, before it is opened for
    // writing below.
    const std::vector<double> before = NcReader(File()).Values("concentration_neutral");
    int id = -1;
    ASSERT_EQ(nc_open(File().c_str(), NC_WRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_redef(id), NC_NOERR);
    // The length 6 covers just the letters of the word; the terminator is not stored.
    EXPECT_EQ(nc_put_att_text(id, NC_GLOBAL, "comment", 6, "edited"), NC_NOERR);
    // Closing also ends define mode and writes the changes out, so a failure here would make the
    // checks below meaningless.
    ASSERT_EQ(nc_close(id), NC_NOERR);

    NcReader nc(File());
    ASSERT_TRUE(nc.Open());
    EXPECT_EQ(nc.Text("", "comment"), "edited");
    EXPECT_EQ(nc.Text("", "Conventions"), "CF-1.10");
    EXPECT_EQ(nc.Values("concentration_neutral"), before);
    EXPECT_EQ(nc.VariableNames().front(), "time");
}

// What the handler below saw: the path of the folder that had just appeared, and whether it
// was still there when the signal was handled.
char appearedFolder[PATH_MAX];
// volatile sig_atomic_t is the kind of variable a signal handler may set and normal code may read
// afterwards.
volatile sig_atomic_t signalsHandled = 0;
volatile sig_atomic_t folderThereAtSignal = 0;
// Uses only stat, which may be called in a signal handler, and plain assignments. The folder is
// checked before the count goes up, so once the count is seen the other flag is final.
void NoteWhetherTheFolderIsThere(int) {
    struct stat seen {};
    if (stat(appearedFolder, &seen) == 0) {
        folderThereAtSignal = 1;
    }
    signalsHandled = signalsHandled + 1;
}

// The library's empty file is made in a scratch folder of the temporary directory: an interrupt
// handled while that folder exists would end the program with the folder left behind. A
// watcher sends SIGTERM to the writing thread the moment the folder appears, and the handler
// looks whether it is still there.
TEST_F(NetcdfFileTest, AnInterruptWaitsUntilTheScratchFolderIsGone) {
    test::ScratchFolder tmp;
    const char* const earlierTmp = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned; after that the
    // pointer is only compared with null.
    const std::string keptTmp = earlierTmp != nullptr ? earlierTmp : "";
    struct sigaction note {
    }, earlierTerm{};
    note.sa_handler = NoteWhetherTheFolderIsThere;
    sigemptyset(&note.sa_mask);
    // Reads never block; the waiting is left to poll, which has a time limit.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before TMPDIR points here and Write starts, or the creation of
    // the folder could be missed.
    ASSERT_GE(inotify_add_watch(watch, tmp.Path.c_str(), IN_CREATE), 0);
    ASSERT_EQ(sigaction(SIGTERM, &note, &earlierTerm), 0);
    setenv("TMPDIR", tmp.Path.c_str(), 1);

    // Taken on the test's own thread, which does the writing; calling pthread_self inside the
    // lambda would give the watcher.
    const pthread_t writer = pthread_self();
    std::thread watcher([&] {
        pollfd ready{watch, POLLIN, 0};
        // Room for one event with the longest possible file name, aligned so that the bytes can be
        // read as an inotify_event.
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        // If no folder appears within 10 seconds, the watcher ends without sending a signal. The
        // join below then still returns, and the test fails because no signal was counted.
        if (poll(&ready, 1, 10'000) == 1 && read(watch, buffer, sizeof buffer) > 0) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer);
            // The path must be complete before the signal goes out, since the handler reads it.
            std::snprintf(appearedFolder, sizeof appearedFolder, "%s/%s", tmp.Path.c_str(),
                          event->name);
            // Sent to the writing thread alone, so it is that thread's signal mask that decides
            // when the handler runs.
            pthread_kill(writer, SIGTERM);
        }
    });
    Write();
    watcher.join();
    // Allows up to 100 * 10 ms = 1 second for a signal that has not been handled yet.
    for (int i = 0; i < 100 && signalsHandled == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (earlierTmp != nullptr) {
        setenv("TMPDIR", keptTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // Comes after the wait above: a SIGTERM delivered once the earlier action is back could end
    // the whole test program.
    sigaction(SIGTERM, &earlierTerm, nullptr);
    close(watch);

    EXPECT_EQ(signalsHandled, 1);
    EXPECT_EQ(folderThereAtSignal, 0) << appearedFolder;
    // Nothing may be left in the temporary directory, neither the library's folder nor its empty
    // file.
    EXPECT_TRUE(fs::is_empty(tmp.Path));
    EXPECT_TRUE(NcReader(File()).Open());
}

// The counterpart of the test without drift: the settings change the global attribute, the wording
// of the long names and the set of variables.
TEST_F(NetcdfFileTest, ADriftRunNamesItsSettingsAndItsOwnRates) {
    run.P.DriftOn = true;
    run.P.DriftDistance = 250;
    run.P.SourceNeutral.Drift = 4;
    run.P.StepSeconds = 30;
    for (int j = 0; j <= 4; ++j) {
        run.Sim.Coefs.WindProfile[j] = 3 + j;
        // A delay of 3 steps of 30 s gives the drift duration of 90 s expected below; time point 0
        // has no delay.
        run.Sim.Coefs.DelaySteps[j] = j == 0 ? 0 : 3;
    }
    Write();
    NcReader nc(File());
    ASSERT_TRUE(nc.Open());
    EXPECT_EQ(nc.Text("", "drift"), "on");
    EXPECT_NE(nc.Text("concentration_neutral", "long_name").find("end of the drift"),
              std::string::npos);
    // Time point 2 reads pulse entry 4, which is 0.5, so the drift source of 4 gives 2.
    EXPECT_DOUBLE_EQ(nc.Values("drift_source_neutral")[2], 4 * 4 / 8.0);
    EXPECT_EQ(nc.Values("wind_speed"), (std::vector<double>{3, 4, 5, 6, 7}));
    EXPECT_EQ(nc.Values("drift_duration"), (std::vector<double>{0, 90, 90, 90, 90}));
    EXPECT_TRUE(nc.Has("drift_growth_rate_neutral"));
}

// The large tables are built and deflated ahead on threads: the file stays the one written on
// one thread, the drift's own tables included.
TEST_F(NetcdfFileTest, TheFileIsTheSameAtAnyThreadCount) {
    // The drift adds tables of its own, so each setting gets its own reference file.
    for (const bool drift : {false, true}) {
        run.P.DriftOn = drift;
        WriteNetcdfFile(dir.Path, "007", run.P, run.Text, run.Table, run.Sim, record, 1);
        // Kept in memory because the runs with more threads write to the same path. The comparison
        // covers the whole file, byte by byte.
        const std::string serial = test::ReadTextFile(File());
        for (const int threads : {2, 5}) {
            WriteNetcdfFile(dir.Path, "007", run.P, run.Text, run.Table, run.Sim, record, threads);
            EXPECT_EQ(test::ReadTextFile(File()), serial) << drift << " " << threads;
        }
    }
}

TEST(NetcdfFile, GrowthRatesAreThoseOfTheEvolutionsTables) {
    // A real setup of the fixture run, with the vapour models and vapour-1 rates that change
    // during the event, so that each interval has rates of its own.
    test::ScratchFolder dir;
    test::WriteTextFile(dir.Path / "quolantorcontrol.txt",
                        test::ControlFileText({{28, "2"}, {29, "5"}, {30, "3"}}));
    ControlText text;
    ReadControlFile((dir.Path / "quolantorcontrol.txt").string(), text);
    RunParameters p;
    ParseControlLines(text, p);
    // The steps build on one another: the parsed parameters give the time dimensions, then the
    // grid is sized, and the coefficient tables are filled on that grid.
    DeriveTimeDimensions(p);
    auto sim = std::make_unique<Simulation>();
    const GrowthTable table;
    SizeSectionGrid(p, table, sim->Grid);
    SilentProgress progress;
    BuildCoefficientTables(progress, p, table, *sim);
    WriteNetcdfFile(dir.Path, "001", p, text, table, *sim, RunRecord{});

    NcReader nc(dir.Path / "Q001.nc");
    ASSERT_TRUE(nc.Open());
    const int n = sim->Grid.SectCount;
    const std::vector<double> charged = nc.Values("growth_rate_charged");
    const std::vector<double> neutral = nc.Values("growth_rate_neutral");
    // One row per interval, so p.IntervalCount rows and not one more as for time points.
    ASSERT_EQ(charged.size(), static_cast<std::size_t>(p.IntervalCount * n));
    // Sections per second times the section width in nm gives nm per second, and 3600 turns that
    // into nm per hour.
    const double perSection = sim->Grid.SectWidth * 3600; // sections/s to nm/h
    int growing = 0;
    for (int s = 1; s <= p.IntervalCount; ++s) {
        for (int k = 1; k <= n; ++k) {
            const auto i = static_cast<std::size_t>((s - 1) * n + k - 1);
            // The product is formed in double and rounded to float once, so the values read back
            // can be compared exactly.
            const auto c = static_cast<float>(sim->Coefs.GrowthChargedTab.At(k, s) * perSection);
            const auto z = static_cast<float>(sim->Coefs.GrowthNeutralTab.At(k, s) * perSection);
            ASSERT_EQ(charged[i], c) << s << " " << k;
            ASSERT_EQ(neutral[i], z) << s << " " << k;
            // Counts the positive rates; if every rate were zero, the comparisons above would pass
            // without showing anything.
            growing += z > 0;
        }
    }
    EXPECT_GT(growing, 0);
    // Compares section 5 of the second interval with section 5 of the first. If they were equal, a
    // writer that repeated one interval's rates could pass unnoticed.
    EXPECT_NE(neutral[static_cast<std::size_t>(n + 4)], neutral[4]) << "rates of their own";
}

TEST_F(NetcdfFileTest, AFailedWriteLeavesNeitherAPartialFileNorAChangedOldOne) {
    // Stands for the result of an earlier run under the same name, which a failed write must leave
    // as it was.
    test::WriteTextFile(File(), "old results");
    run.P.TimeUnit = 1;
    // Entries 0 to 2 remain. Time point 1 still finds entry 2, but time point 2 needs entry 4.
    run.Sim.Coefs.PulseProfile.resize(3); // no pulse value for time point 2: the write fails
    EXPECT_THROW(Write(), Fault);
    EXPECT_EQ(test::ReadTextFile(File()), "old results");
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.nc.partial"));

    // Back to nine entries, so that the missing folder is what makes the next write fail.
    run.Sim.Coefs.PulseProfile.resize(9);
    try {
        WriteNetcdfFile(dir.Path / "missing", "007", run.P, run.Text, run.Table, run.Sim, record);
        ADD_FAILURE() << "a folder that does not exist took the file";
    } catch (const Fault& fault) {
        // The message has to name the file, so that the user can tell which output could not be
        // written.
        EXPECT_NE(std::string(fault.what()).find("Q007.nc"), std::string::npos) << fault.what();
    }
}

} // namespace
} // namespace quolantor
