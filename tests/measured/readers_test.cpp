/*
 * Writes small measurement files into a scratch folder, NetCDF through the C library and text from
 * string literals, reads them back with ReadMeasurement and compares times, bins and spectra with
 * values worked by hand. Good input is checked on the returned Measurement. Bad input goes through
 * ReadError, which turns the exception into text that a table of cases can search for a fragment.
 * A NetCDF file has to be closed before it is read, so the fixture's Close comes between the last
 * variable and the first reading.
 */
#include "measured/readers.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstring>

namespace quolantor::measured {
namespace {

using test::ScratchFolder;
using test::WriteTextFile;

// The message of the MeasurementError the reading throws, or "" when it reads.
std::string ReadError(const std::string& path, const ReadOptions& o) {
    // Only MeasurementError is caught; another exception type escapes and fails the test. The
    // empty string of a successful reading contains no expected fragment, so an error that fails
    // to appear fails its case too.
    try {
        ReadMeasurement(path, o);
    } catch (const MeasurementError& e) {
        return e.what();
    }
    return "";
}

ReadOptions Options(Layout layout) {
    ReadOptions o;
    o.FileLayout = layout;
    return o;
}

TEST(BinEdges, GeometricMidpointsAndMirroredEnds) {
    // Centres 1, 2, 4 nm: inner edges sqrt(2) and sqrt(8); the outer edges mirror them,
    // 1/sqrt(2) and 4 * 4 / sqrt(8) = sqrt(32).
    const DiameterBins b = BinsFromCentres({1, 2, 4});
    // ASSERT ends the test on a wrong count, before index 2 is used below.
    ASSERT_EQ(b.Count(), 3u);
    EXPECT_DOUBLE_EQ(b.Lo[0], 1 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(b.Hi[0], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(b.Lo[2], std::sqrt(8.0));
    EXPECT_DOUBLE_EQ(b.Hi[2], std::sqrt(32.0));
}

// A small NetCDF measurement: 3 times, 2 bins, written with the C library.
struct NetcdfFixture {
    // Members are initialised in the order of declaration: path is built from dir.Path, so dir has
    // to stay above it.
    ScratchFolder dir;
    std::string path = (dir.Path / "m.nc").string();
    int id = -1, dt = -1, dd = -1;

    NetcdfFixture() {
        // The NetCDF-4 format lets Var mix definitions and data writes without nc_redef and
        // nc_enddef between them; the classic format would refuse that.
        EXPECT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), NC_NOERR);
        nc_def_dim(id, "time", 3, &dt);
        nc_def_dim(id, "diameter", 2, &dd);
    }
    // The slowest dimension comes first and v is row-major: {dt, dd} takes 3 * 2 = 6 values, time
    // by time. The C library reads as many values as the shape asks for, so v must not be shorter.
    int Var(const char* name, std::vector<int> dims, const char* units,
            const std::vector<double>& v, const double* fill = nullptr) {
        int var = -1;
        nc_def_var(id, name, NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var);
        // A fill value has to be set before the variable's first data are written. The 0 keeps
        // filling switched on.
        if (fill != nullptr) {
            nc_def_var_fill(id, var, 0, fill);
        }
        // Null leaves the attribute out altogether, which is how a variable without units is made.
        if (units != nullptr) {
            nc_put_att_text(id, var, "units", std::strlen(units), units);
        }
        nc_put_var_double(id, var, v.data());
        return var;
    }
    void Text(int var, const char* name, const char* text) {
        nc_put_att_text(id, var, name, std::strlen(text), text);
    }
    // Data may stay in the library's buffers until nc_close, so read the file only after this
    // call.
    void Close() { EXPECT_EQ(nc_close(id), NC_NOERR); }
};

TEST(NetcdfMeasurement, UnitsBoundsFillAndNames) {
    NetcdfFixture f;
    f.Var("time", {f.dt}, "days since 2026-04-01 00:00:00", {0, 0.5, 1});
    const int d = f.Var("diameter", {f.dd}, "m", {2e-9, 4e-9});
    f.Text(d, "bounds", "diameter_bnds");
    int nv = -1;
    nc_def_dim(f.id, "nv", 2, &nv);
    // These bounds differ from what the centres 2 and 4 nm alone would give: an inner edge sqrt(8)
    // = 2.83 and outer edges 1.41 and 5.66. Lo[0] = 1.5 and Hi[1] = 5 below therefore show that
    // the bounds variable was used.
    f.Var("diameter_bnds", {f.dd, nv}, nullptr, {1.5e-9, 3e-9, 3e-9, 5e-9});
    const double fill = -999;
    f.Var("neg_ions", {f.dt, f.dd}, "m-3", {1e6, 2e6, -999, 4e6, NAN, 6e6}, &fill);
    f.Var("dmps", {f.dt, f.dd}, "cm-3", {10, 20, 30, 40, 50, 60});
    f.Close();

    ReadOptions o = Options(Layout::Auto);
    // The name dmps does not tell its quantity, so the option supplies it; neg_ions is recognised
    // without one.
    o.VariableNames = {{"dmps", Quantity::Particles}};
    const Measurement m = ReadMeasurement(f.path, o);
    EXPECT_TRUE(m.Time.Calendar);
    EXPECT_EQ(m.Time.Seconds[1] - m.Time.Seconds[0], 43200);
    EXPECT_DOUBLE_EQ(m.Bins.Lo[0], 1.5);
    EXPECT_DOUBLE_EQ(m.Bins.Hi[1], 5);
    EXPECT_DOUBLE_EQ(m.Bins.Centre[1], 4);
    ASSERT_EQ(m.Spectra.size(), 2u);
    const MeasuredSpectrum& ions = m.Spectra[0];
    EXPECT_EQ(ions.What, Quantity::NegIons);
    // m-3 to cm-3; the fill value and NaN are missing cells.
    EXPECT_DOUBLE_EQ(ions.Values[0], 1);
    // Values run time by time, index = time * 2 + bin: 2 is the first bin of the second time, 4
    // the first bin of the third.
    EXPECT_TRUE(std::isnan(ions.Values[2]));
    EXPECT_TRUE(std::isnan(ions.Values[4]));
    EXPECT_DOUBLE_EQ(ions.Values[5], 6);
    EXPECT_EQ(m.Spectra[1].What, Quantity::Particles);
    EXPECT_EQ(m.Spectra[1].SourceName, "dmps");

    // The mapping of dmps stays in o, so the file still holds two readable spectra, but neither is
    // the one asked for.
    o.Quantities = {Quantity::PosIons};
    EXPECT_EQ(ReadError(f.path, o), f.path + ": no variable holds pos_ions (name another with "
                                             "--variable NAME=pos_ions)");
}

TEST(NetcdfMeasurement, RefusesWhatItCannotRead) {
    struct Case {
        const char* TimeUnits;
        const char* DiameterUnits;
        const char* DataUnits;
        const char* Expected;
    };
    // Each row spoils one units attribute and keeps the others valid, so the message can only come
    // from that variable.
    const Case cases[] = {
        {"hours", "nm", "cm-3", "variable time: units \"hours\" are not of the form"},
        {"hours since 2026-04-01", "um", "cm-3", "variable diameter has units \"um\""},
        {"hours since 2026-04-01", "nm", nullptr, "variable particles has no units"},
        {"hours since 2026-04-01", "nm", "ug m-3", "variable particles has units \"ug m-3\""},
    };
    for (const Case& c : cases) {
        NetcdfFixture f;
        f.Var("time", {f.dt}, c.TimeUnits, {0, 1, 2});
        f.Var("diameter", {f.dd}, c.DiameterUnits, {2, 4});
        f.Var("particles", {f.dt, f.dd}, c.DataUnits, {1, 2, 3, 4, 5, 6});
        f.Close();
        // The second reading runs only when the check fails, to print the message that came
        // instead.
        EXPECT_NE(ReadError(f.path, Options(Layout::Netcdf)).find(c.Expected), std::string::npos)
            << ReadError(f.path, Options(Layout::Netcdf));
    }
    NetcdfFixture none;
    none.Var("time", {none.dt}, "hours since 2026-04-01", {0, 1, 2});
    none.Var("diameter", {none.dd}, "nm", {2, 4});
    // Shape and units are in order here; only the name says nothing about the quantity.
    none.Var("n_conc", {none.dt, none.dd}, "cm-3", {1, 2, 3, 4, 5, 6});
    none.Close();
    EXPECT_NE(ReadError(none.path, {}).find("name yours with --variable NAME=QUANTITY"),
              std::string::npos);
}

TEST(MatrixMeasurement, SeparatorsTimesAndMissingCells) {
    ScratchFolder dir;
    const auto csv = dir.Path / "m.csv";
    // One text holds a comment line, a CRLF ending, an empty last cell, a NaN and a blank line;
    // none of them may shift the rows or the columns.
    WriteTextFile(csv, "# synthetic\ntime,2,4\r\n0,10,\n0.5,NaN,30\n\n1.5,40,50\n");
    const Measurement m = ReadMeasurement(csv.string(), {});
    EXPECT_FALSE(m.Time.Calendar);
    // Plain numbers are hours: 0.5 h is 1800 s and 1.5 h is 5400 s.
    EXPECT_EQ(m.Time.Seconds, (std::vector<double>{0, 1800, 5400}));
    EXPECT_DOUBLE_EQ(m.Bins.Hi[0], std::sqrt(8.0));
    const std::vector<double>& v = m.Spectra.at(0).Values;
    EXPECT_EQ(m.Spectra[0].What, Quantity::Particles);
    EXPECT_EQ(v[0], 10);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[5], 50);

    // Blank-separated with dates whose time of day follows a blank.
    const auto txt = dir.Path / "m.txt";
    // The first row splits into four fields at its blanks although the header has three, so date
    // and time of day must be joined again.
    WriteTextFile(txt, "t 2 4\n2026-04-01 08:00 1 2\n2026-04-01T08:10:00 3 4\n");
    ReadOptions o;
    // A matrix file does not name its quantity; this option does, and without it the values count
    // as particles, as above.
    o.Quantities = {Quantity::PosIons};
    const Measurement b = ReadMeasurement(txt.string(), o);
    EXPECT_TRUE(b.Time.Calendar);
    EXPECT_EQ(b.Time.Seconds[1] - b.Time.Seconds[0], 600);
    EXPECT_EQ(b.Spectra[0].What, Quantity::PosIons);
}

TEST(TextMeasurement, NamesTheLineAndWhatIsWrong) {
    struct Case {
        Layout L;
        const char* Text;
        const char* Expected;
    };
    const Case cases[] = {
        {Layout::Matrix, "t,2,x\n", ":1: field 3 \"x\" is not a bin diameter in nm"},
        {Layout::Matrix, "t,4,2\n", ":1: bin diameters do not rise"},
        {Layout::Matrix, "t,2,4\n0,1,2\n# c\n1,1\n", ":4: 2 fields; the header gives a time and 2"},
        {Layout::Matrix, "t,2,4\n0,1,2\n1,1,1e\n", ":3: field 3 \"1e\" is not a number"},
        {Layout::Matrix, "t,2,4\n1,1,2\n0.5,1,1\n", ":3: the time \"0.5\" is not later"},
        {Layout::Matrix, "t,2,4\nnoon,1,2\n", ":2: the time \"noon\" is neither hours"},
        {Layout::Matrix, "t,2,4\n0,1,2\n2026-04-01T08:00,1,2\n", ":3: the time mixes dates"},
        {Layout::Matrix, "t,2,4\n", ": no line of values after the header"},
        {Layout::Sum, "0 0 2 4\n", ":1: the bin diameter \"2\" is not in metres"},
        {Layout::Sum, "0 0 2e-9 4e-9\n91 3 1 2\n91.5 3 1\n", ":3: 3 fields; the header gives"},
        {Layout::Sum, "0 0 2e-9 4e-9\n0.5 3 1 2\n", ":2: the time 0.5 is no day of the year"},
        {Layout::Sum, "0 0 2e-9 4e-9\n91 3 1 2\n739708 3 1 2\n", ":3: the time 739708 mixes"},
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        const auto file = dir.Path / "bad.txt";
        WriteTextFile(file, c.Text);
        const std::string error = ReadError(file.string(), Options(c.L));
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(error.rfind(file.string(), 0), 0u) << error;
        EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Text << " gave " << error;
    }
}

TEST(SumMeasurement, MetresDaysOfYearAndFlags) {
    ScratchFolder dir;
    const auto file = dir.Path / "station.sum";
    WriteTextFile(file, "0 0 2e-9 4e-9\n"
                        "91.0 30 10 20 0\n"
                        "91.25 30 NaN 20 1\n"
                        "91.5 70 30 40 0\n");
    ReadOptions o;
    o.FlagColumn = true;
    o.Year = 2026;
    const Measurement m = ReadMeasurement(file.string(), o);
    // The row at 91.25 carries flag 1 and is dropped whole, its good value 20 included.
    EXPECT_EQ(m.DroppedRows, 1);
    ASSERT_EQ(m.Time.Seconds.size(), 2u);
    EXPECT_TRUE(m.Time.Calendar);
    EXPECT_NEAR(m.Time.Seconds[1] - m.Time.Seconds[0], 43200, 1e-6);
    EXPECT_DOUBLE_EQ(m.Bins.Centre[1], 4);
    // The vectors can be compared whole because the NaN went with the dropped row; a NaN never
    // equals itself.
    EXPECT_EQ(m.Spectra[0].Values, (std::vector<double>{10, 20, 30, 40}));
    // Without the flag column the flag is a fourth bin the header does not give.
    EXPECT_NE(ReadError(file.string(), {}).find(":2: 5 fields"), std::string::npos);
}

} // namespace
} // namespace quolantor::measured
