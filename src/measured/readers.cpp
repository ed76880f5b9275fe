/*
 * Reads measured size spectra from NetCDF, matrix text or sum files into one form: times in
 * seconds, bin diameters in nm, and concentrations time-major with NaN for missing values.
 * ReadOptionsOf turns command-line words into ReadOptions, and ReadMeasurement picks the layout
 * and hands over to one of three readers. The NetCDF reader works through NcReader, which unpacks
 * values and marks gaps; the two text readers share the line, field and number helpers. All check
 * that diameters and times rise, and input that does not fit ends in a MeasurementError naming the
 * file or the option.
 */
#include "measured/readers.h"

#include "measured/time_axis.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace quolantor::measured {

namespace {

// Stands for a gap in the data. NaN stays NaN through the unit factors, so gaps need no separate
// mask.
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();
constexpr double NmPerMetre = 1e9;
constexpr double CubicCmPerCubicMetre = 1e-6; // a concentration per m^3 times this is per cm^3
// NetCDF's default fill of a float or double variable written without values; anything this
// large is no concentration.
constexpr double NetcdfDefaultFillFloor = 9.9e36;
// A sum file's diameters are in metres; a value above this (10 um) is in other units.
constexpr double LargestDiameterMetres = 1e-5;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The step through unsigned char is needed because tolower is undefined for the negative
        // values a plain char can have, such as bytes of UTF-8 text.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Only narrows the view, so the result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// A whole field as a number; "nan" in any letter case is NaN.
std::optional<double> Number(std::string_view field) {
    field = Trim(field);
    if (field.empty()) {
        return std::nullopt;
    }
    if (Lower(field) == "nan") {
        return Missing;
    }
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (field.front() == '+') {
        field.remove_prefix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    // The number must fill the whole field: "12abc" stops early and is refused, as is 1e400, which
    // is out of range. An infinity does get through, so callers test for it themselves.
    if (ec != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return v;
}

// Diameters must be positive because BinsFromCentres multiplies, divides and takes roots of them,
// and strictly rising so that no bin has zero width. `what` is a singular noun, as the message
// adds its own s. An empty list passes; the text readers refuse that case beforehand.
void CheckRising(const std::vector<double>& v, const std::string& where, const std::string& what) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The finite test comes first in effect for NaN, which would slip through both `<= 0` and
        // the comparison with its neighbour.
        if (!std::isfinite(v[i]) || v[i] <= 0) {
            throw MeasurementError(where + ": " + what + " " + std::to_string(i + 1) +
                                   " is not a positive number");
        }
        if (i > 0 && v[i] <= v[i - 1]) {
            throw MeasurementError(where + ": " + what + "s do not rise: " + what + " " +
                                   std::to_string(i + 1) + " is not larger than the one before");
        }
    }
}

// The result has a value whenever the function returns, so both text readers dereference it
// directly. Without a --quantity the file is taken to hold particles.
std::optional<Quantity> TextQuantity(const ReadOptions& options, const std::string& file) {
    if (options.Quantities.size() > 1) {
        throw MeasurementError(file + ": a text file holds one quantity; give one --quantity");
    }
    return options.Quantities.empty() ? Quantity::Particles : options.Quantities.front();
}

// ---------------------------------------------------------------------------------------------
// NetCDF

class NcReader {
  public:
    // If opening fails the constructor throws and the destructor does not run, so only an opened
    // id is closed.
    explicit NcReader(const std::string& path) : path_(path) {
        const int status = nc_open(path.c_str(), NC_NOWRITE, &id_);
        if (status != NC_NOERR) {
            throw MeasurementError(path + ": cannot be read as NetCDF: " + nc_strerror(status));
        }
    }
    ~NcReader() { nc_close(id_); }
    NcReader(const NcReader&) = delete;
    NcReader& operator=(const NcReader&) = delete;

    // An absent variable is an empty result, not an error, because some callers only ask whether a
    // name exists.
    std::optional<int> Var(const std::string& name) const {
        int var = -1;
        return nc_inq_varid(id_, name.c_str(), &var) == NC_NOERR ? std::optional<int>(var)
                                                                 : std::nullopt;
    }
    std::string VarName(int var) const {
        // NetCDF names can be up to NC_MAX_NAME long without the final null, hence the extra
        // element.
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_varname(id_, var, name);
        return name;
    }
    std::vector<int> Dims(int var) const {
        int count = 0;
        nc_inq_varndims(id_, var, &count);
        std::vector<int> dims(static_cast<std::size_t>(count));
        nc_inq_vardimid(id_, var, dims.data());
        return dims;
    }
    std::size_t DimLength(int dim) const {
        std::size_t length = 0;
        nc_inq_dimlen(id_, dim, &length);
        return length;
    }
    int VarCount() const {
        int count = 0;
        nc_inq_nvars(id_, &count);
        return count;
    }
    // Returns text whether it is stored as characters or as a single string. An attribute of
    // another type, or an array of several strings, counts as absent.
    std::optional<std::string> Text(int var, const char* name) const {
        nc_type type = 0;
        std::size_t length = 0;
        if (nc_inq_att(id_, var, name, &type, &length) != NC_NOERR) {
            return std::nullopt;
        }
        if (type == NC_CHAR) {
            std::string text(length, '\0');
            nc_get_att_text(id_, var, name, text.data());
            // Some writers count the terminating null in the length; left in, it would make "nm"
            // differ from the unit names compared later.
            while (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            return text;
        }
        if (type == NC_STRING && length == 1) {
            char* value = nullptr;
            // The library allocates this string, so it is copied into `text` before being given
            // back with nc_free_string.
            nc_get_att_string(id_, var, name, &value);
            std::string text = value != nullptr ? value : "";
            nc_free_string(1, &value);
            return text;
        }
        return std::nullopt;
    }
    std::optional<double> Double(int var, const char* name) const {
        nc_type type = 0;
        std::size_t length = 0;
        // Only a single number counts. An array or a text attribute is treated as absent, so
        // Values falls back to no fill value, a scale of 1 and an offset of 0.
        if (nc_inq_att(id_, var, name, &type, &length) != NC_NOERR || length != 1 ||
            type == NC_CHAR || type == NC_STRING) {
            return std::nullopt;
        }
        double value = 0;
        nc_get_att_double(id_, var, name, &value);
        return value;
    }
    // The values, unpacked (scale_factor, add_offset), with every fill or missing value NaN.
    std::vector<double> Values(int var, std::size_t count) const {
        // count must equal the number of values in the variable, because the library fills the
        // whole of it. Callers build it from the dimension lengths.
        std::vector<double> v(count);
        const int status = nc_get_var_double(id_, var, v.data());
        if (status != NC_NOERR) {
            throw MeasurementError(path_ + ": variable " + VarName(var) +
                                   " cannot be read: " + nc_strerror(status));
        }
        const std::optional<double> fill = Double(var, "_FillValue");
        const std::optional<double> missing = Double(var, "missing_value");
        const double scale = Double(var, "scale_factor").value_or(1);
        const double offset = Double(var, "add_offset").value_or(0);
        for (double& x : v) {
            // Fill values are compared before unpacking because they are stored in packed form:
            // with a fill of -999 and a scale of 0.1 the unpacked value would be -99.9 and match
            // nothing. A fill that is itself NaN fails the comparison, but such a value stays NaN
            // through the arithmetic below.
            if ((fill && x == *fill) || (missing && x == *missing) ||
                std::abs(x) >= NetcdfDefaultFillFloor) {
                x = Missing;
            } else {
                x = x * scale + offset;
            }
        }
        return v;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    int id_ = -1;
};

// A 1-D coordinate variable named `name`.
int Coordinate(const NcReader& nc, const std::string& name) {
    const std::optional<int> var = nc.Var(name);
    if (!var) {
        throw MeasurementError(nc.Path() + ": no coordinate variable " + name);
    }
    // Callers take the first dimension's length as the number of values, which holds only for a
    // one-dimensional variable.
    if (nc.Dims(*var).size() != 1) {
        throw MeasurementError(nc.Path() + ": variable " + name + " is not one-dimensional");
    }
    return *var;
}

// Returns what a stored diameter is multiplied by to get nm. Units are required rather than
// assumed, since metres and nanometres differ by a factor of 1e9.
double DiameterUnitFactor(const NcReader& nc, int var, const std::string& name) {
    const std::optional<std::string> units = nc.Text(var, "units");
    if (!units) {
        throw MeasurementError(nc.Path() + ": variable " + name + " has no units (m or nm)");
    }
    const std::string u = Lower(Trim(*units));
    if (u == "nm" || u == "nanometre" || u == "nanometer" || u == "nanometres" ||
        u == "nanometers") {
        return 1;
    }
    if (u == "m" || u == "metre" || u == "meter" || u == "metres" || u == "meters") {
        return NmPerMetre;
    }
    throw MeasurementError(nc.Path() + ": variable " + name + " has units \"" + *units +
                           "\"; diameters are read in m or nm");
}

// Returns what a stored concentration is multiplied by to get cm^-3.
double ConcentrationUnitFactor(const NcReader& nc, int var, const std::string& name) {
    const std::optional<std::string> units = nc.Text(var, "units");
    if (!units) {
        throw MeasurementError(nc.Path() + ": variable " + name +
                               " has no units (cm-3 or m-3, dN/dlog10(Dp))");
    }
    std::string u = Lower(Trim(*units));
    // Dropping blanks lets "1 / cm3" and "# cm-3" match the spellings listed below.
    u.erase(std::remove(u.begin(), u.end(), ' '), u.end());
    for (const char* cm : {"cm-3", "cm^-3", "cm**-3", "1/cm3", "1/cm^3", "#/cm3", "#cm-3"}) {
        if (u == cm) {
            return 1;
        }
    }
    for (const char* m : {"m-3", "m^-3", "m**-3", "1/m3", "1/m^3", "#/m3", "#m-3"}) {
        if (u == m) {
            // For example 1e9 per m^3 becomes 1000 per cm^3.
            return CubicCmPerCubicMetre;
        }
    }
    throw MeasurementError(nc.Path() + ": variable " + name + " has units \"" + *units +
                           "\"; dN/dlog10(Dp) is read in cm-3 or m-3");
}

// Turns the time variable into seconds on the calendar by way of its units text, and makes sure
// that every time exists and is later than the one before.
TimeAxis ReadNetcdfTime(const NcReader& nc) {
    const int var = Coordinate(nc, "time");
    const std::optional<std::string> units = nc.Text(var, "units");
    if (!units) {
        throw MeasurementError(nc.Path() + ": variable time has no units (such as \"hours since "
                                           "2026-04-01 00:00:00\")");
    }
    // A file without a calendar attribute is accepted, as CF takes the standard calendar by
    // default. Others, such as one with 360 days, would give wrong dates with the arithmetic used
    // here.
    if (const std::optional<std::string> calendar = nc.Text(var, "calendar")) {
        const std::string c = Lower(Trim(*calendar));
        if (c != "standard" && c != "gregorian" && c != "proleptic_gregorian") {
            throw MeasurementError(nc.Path() + ": variable time has the calendar \"" + *calendar +
                                   "\"; only the standard (Gregorian) calendar is read");
        }
    }
    CfTimeUnits cf;
    try {
        // The parser reports bad units as invalid_argument; it is rethrown so the message names
        // the file.
        cf = ParseCfTimeUnits(*units);
    } catch (const std::invalid_argument& e) {
        throw MeasurementError(nc.Path() + ": variable time: " + e.what());
    }
    TimeAxis axis;
    axis.Calendar = true;
    axis.Seconds = nc.Values(var, nc.DimLength(nc.Dims(var)[0]));
    for (double& t : axis.Seconds) {
        // With hours as the unit, a stored 1.5 lies 5400 s after the origin.
        t = cf.OriginSeconds + t * cf.SecondsPerUnit;
    }
    for (std::size_t i = 0; i < axis.Seconds.size(); ++i) {
        // A fill value in the time variable has become NaN in Values and is caught here. It has to
        // be tested before the order, because a comparison with NaN is false and would let it
        // pass.
        if (!std::isfinite(axis.Seconds[i])) {
            throw MeasurementError(nc.Path() + ": variable time: time " + std::to_string(i + 1) +
                                   " is missing");
        }
        if (i > 0 && axis.Seconds[i] <= axis.Seconds[i - 1]) {
            throw MeasurementError(nc.Path() + ": variable time: times do not rise: time " +
                                   std::to_string(i + 1) + " is not later than the one before");
        }
    }
    return axis;
}

// Takes the bin edges from the variable named in the bounds attribute, or works them out from the
// centres when there is no such attribute. Everything is in nm from the first loop on.
DiameterBins ReadNetcdfBins(const NcReader& nc) {
    const int var = Coordinate(nc, "diameter");
    const double factor = DiameterUnitFactor(nc, var, "diameter");
    const std::size_t n = nc.DimLength(nc.Dims(var)[0]);
    std::vector<double> centre = nc.Values(var, n);
    for (double& d : centre) {
        d *= factor;
    }
    CheckRising(centre, nc.Path() + ": variable diameter", "diameter");
    const std::optional<std::string> boundsName = nc.Text(var, "bounds");
    if (!boundsName) {
        return BinsFromCentres(centre);
    }
    const std::optional<int> bvar = nc.Var(*boundsName);
    if (!bvar) {
        throw MeasurementError(nc.Path() + ": the bounds variable " + *boundsName +
                               " named by diameter is not in the file");
    }
    const std::vector<int> dims = nc.Dims(*bvar);
    // Checked before the read, because the 2 * n values requested below must be exactly what the
    // variable holds.
    if (dims.size() != 2 || nc.DimLength(dims[0]) != n || nc.DimLength(dims[1]) != 2) {
        throw MeasurementError(nc.Path() + ": variable " + *boundsName +
                               " is not of dims (diameter, 2)");
    }
    // Bounds carry the units of their coordinate unless they say their own.
    const double bfactor =
        nc.Text(*bvar, "units") ? DiameterUnitFactor(nc, *bvar, *boundsName) : factor;
    const std::vector<double> b = nc.Values(*bvar, 2 * n);
    DiameterBins bins;
    bins.Centre = centre;
    for (std::size_t i = 0; i < n; ++i) {
        // Each pair may be stored in either order, so the smaller value becomes the lower edge.
        // Pair i sits at elements 2i and 2i + 1.
        const double lo = std::min(b[2 * i], b[2 * i + 1]) * bfactor;
        const double hi = std::max(b[2 * i], b[2 * i + 1]) * bfactor;
        // The negated comparisons are deliberate in effect: they are true for NaN, so a bin with a
        // missing bound is refused. A centre of 3 nm with bounds of 2.8 and 3.3 passes, while
        // bounds of 3.1 and 3.3 do not. Neighbouring bins are not compared with each other.
        if (!(lo > 0) || !(hi > lo) || centre[i] < lo || centre[i] > hi) {
            throw MeasurementError(nc.Path() + ": variable " + *boundsName + ": bin " +
                                   std::to_string(i + 1) +
                                   " has bounds that are not positive, rising and around its "
                                   "diameter");
        }
        bins.Lo.push_back(lo);
        bins.Hi.push_back(hi);
    }
    return bins;
}

// ---------------------------------------------------------------------------------------------
// Text files

struct TextLine {
    int Number = 0; // 1-based line of the file
    std::string Text;
};

// Drops blank lines and comment lines but still counts them, so Number matches what an editor
// shows. The first line returned is what the readers take as the header, so a header starting with
// # would be passed over.
std::vector<TextLine> ContentLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw MeasurementError(path + ": cannot be opened for reading");
    }
    std::vector<TextLine> lines;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3); // a byte-order mark is no part of the text
        }
        // The file is opened in binary mode and getline cuts only at the line feed, so the
        // carriage return of a Windows line ending is still there.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string_view t = Trim(line);
        if (t.empty() || t.front() == '#') {
            continue;
        }
        // The untrimmed line is kept: in a tab-separated file a tab at either end marks an empty
        // field, and trimming would shift or lose it.
        lines.push_back({number, line});
    }
    if (in.bad()) {
        throw MeasurementError(path + ": cannot be read");
    }
    return lines;
}

enum class Separator { Comma, Tab, Blanks };

// With blanks, a run of white space counts as one separator, so no field can be empty. With a
// comma or tab, each separator ends a field: "1,,3" gives three fields with an empty one between,
// and a trailing comma adds an empty last field.
std::vector<std::string> Split(const std::string& line, Separator sep) {
    std::vector<std::string> fields;
    if (sep == Separator::Blanks) {
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            fields.push_back(w);
        }
        return fields;
    }
    const char c = sep == Separator::Comma ? ',' : '\t';
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(c, start);
        // For the last field `end` is npos; the length is then larger than what is left, and
        // substr cuts it at the end of the line.
        fields.emplace_back(Trim(std::string_view(line).substr(start, end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return fields;
}

std::string Where(const std::string& path, const TextLine& line) {
    return path + ":" + std::to_string(line.Number);
}

// A rough test for the second half of a date and time: "9:30" is the shortest form that passes. It
// only decides whether two fields belong together; ParseIsoDateTime judges the joined text.
bool IsClock(std::string_view s) {
    return s.size() >= 4 && s.find(':') != std::string_view::npos &&
           std::isdigit(static_cast<unsigned char>(s.front()));
}

} // namespace

std::string_view QuantityName(Quantity q) {
    switch (q) {
    case Quantity::PosIons:
        return "pos_ions";
    case Quantity::NegIons:
        return "neg_ions";
    case Quantity::PosParticles:
        return "pos_particles";
    case Quantity::NegParticles:
        return "neg_particles";
    case Quantity::Particles:
        break;
    }
    // Reached only through the Particles case. Keeping the return outside the switch gives the
    // function a result on every path.
    return "particles";
}

// Searches with QuantityName, so the two directions cannot drift apart. The match is exact,
// including letter case.
std::optional<Quantity> QuantityFromName(std::string_view name) {
    for (const Quantity q : AllQuantities) {
        if (QuantityName(q) == name) {
            return q;
        }
    }
    return std::nullopt;
}

// Places each inner edge at the geometric mean of two neighbours, which is halfway on a
// logarithmic axis. Centres 1, 2 and 4 give inner edges 1.414 and 2.828. The centres must be
// positive and rising, and no centres give no bins.
DiameterBins BinsFromCentres(const std::vector<double>& c) {
    DiameterBins bins;
    bins.Centre = c;
    const std::size_t n = c.size();
    if (n == 0) {
        return bins;
    }
    std::vector<double> edge(n + 1);
    for (std::size_t i = 1; i < n; ++i) {
        edge[i] = std::sqrt(c[i - 1] * c[i]);
    }
    if (n == 1) {
        // One bin alone has no neighbour to share an edge with: a tenth of a decade around it.
        edge[0] = c[0] / std::pow(10.0, 0.05);
        edge[1] = c[0] * std::pow(10.0, 0.05);
    } else {
        // The outer edges mirror the nearest inner edge about the end centre on the logarithmic
        // axis. For centres 1, 2 and 4 that is 1 / 1.414 = 0.707 at the bottom and 16 / 2.828 =
        // 5.657 at the top.
        edge[0] = c[0] * c[0] / edge[1];
        edge[n] = c[n - 1] * c[n - 1] / edge[n - 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
        bins.Lo.push_back(edge[i]);
        bins.Hi.push_back(edge[i + 1]);
    }
    return bins;
}

// Judges by the file's ending first, in any letter case, and opens the file only when the ending
// says nothing. A sum file is recognised by its ending alone; under another name it needs --layout
// sum.
Layout DetectLayout(const std::string& path) {
    const std::string lower = Lower(path);
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".nc") || ends(".nc4") || ends(".cdf")) {
        return Layout::Netcdf;
    }
    if (ends(".sum")) {
        return Layout::Sum;
    }
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // Classic NetCDF files begin with "CDF", and NetCDF-4 files are HDF5, which has "HDF" from the
    // second byte. A file that is too short or cannot be opened falls through to the matrix
    // layout, whose reader then reports the failure to open.
    if (in.gcount() == 4 &&
        (std::string_view(magic, 3) == "CDF" || std::string_view(magic + 1, 3) == "HDF")) {
        return Layout::Netcdf;
    }
    return Layout::Matrix;
}

Measurement ReadMeasurement(const std::string& path, const ReadOptions& options) {
    const Layout layout =
        options.FileLayout == Layout::Auto ? DetectLayout(path) : options.FileLayout;
    // Refused rather than ignored, since the user would otherwise think that the naming had an
    // effect.
    if (layout != Layout::Netcdf && !options.VariableNames.empty()) {
        throw MeasurementError(path + ": --variable names a NetCDF variable; this file is read as "
                                      "text");
    }
    switch (layout) {
    case Layout::Netcdf:
        return ReadNetcdfMeasurement(path, options);
    case Layout::Sum:
        return ReadSumMeasurement(path, options);
    case Layout::Matrix:
    // DetectLayout has already replaced Auto, so this label only completes the switch.
    case Layout::Auto:
        break;
    }
    return ReadMatrixMeasurement(path, options);
}

// Reads time and bins first, as their lengths fix the size of each spectrum, then goes through the
// variables in file order and keeps those that stand for a wanted quantity. Those may be stored in
// either order of dimensions and come out time-major.
Measurement ReadNetcdfMeasurement(const std::string& path, const ReadOptions& options) {
    const NcReader nc(path);
    Measurement m;
    m.File = path;
    m.Time = ReadNetcdfTime(nc);
    m.Bins = ReadNetcdfBins(nc);
    const int timeDim = nc.Dims(Coordinate(nc, "time"))[0];
    const int diamDim = nc.Dims(Coordinate(nc, "diameter"))[0];
    const std::size_t nt = m.Time.Seconds.size();
    const std::size_t nb = m.Bins.Count();

    // Checked up front, because the loop below visits only variables that exist and would pass
    // over a misspelt name without a word.
    for (const auto& [name, q] : options.VariableNames) {
        if (!nc.Var(name)) {
            throw MeasurementError(path + ": no variable " + name + " (named by --variable)");
        }
    }
    // A name given with --variable comes before the standard meaning of that name.
    auto quantityOf = [&](const std::string& name) -> std::optional<Quantity> {
        for (const auto& [file, q] : options.VariableNames) {
            if (file == name) {
                return q;
            }
        }
        return QuantityFromName(name);
    };
    for (int var = 0; var < nc.VarCount(); ++var) {
        const std::string name = nc.VarName(var);
        const std::optional<Quantity> q = quantityOf(name);
        if (!q) {
            continue;
        }
        const bool renamed = std::any_of(options.VariableNames.begin(), options.VariableNames.end(),
                                         [&](const auto& v) { return v.first == name; });
        // A standard name that --variable gives to another variable leaves this one aside.
        if (!renamed && std::any_of(options.VariableNames.begin(), options.VariableNames.end(),
                                    [&](const auto& v) { return v.second == *q; })) {
            continue;
        }
        // An empty list of quantities means that all found are wanted.
        if (!options.Quantities.empty() &&
            std::find(options.Quantities.begin(), options.Quantities.end(), *q) ==
                options.Quantities.end()) {
            continue;
        }
        const std::vector<int> dims = nc.Dims(var);
        // Dimensions are compared by id, not by length, so the order is clear even when there are
        // as many times as bins.
        const bool timeMajor = dims.size() == 2 && dims[0] == timeDim && dims[1] == diamDim;
        const bool diamMajor = dims.size() == 2 && dims[0] == diamDim && dims[1] == timeDim;
        if (!timeMajor && !diamMajor) {
            throw MeasurementError(path + ": variable " + name +
                                   " is not of dims (time, diameter)");
        }
        const double factor = ConcentrationUnitFactor(nc, var, name);
        std::vector<double> raw = nc.Values(var, nt * nb);
        MeasuredSpectrum s;
        s.What = *q;
        s.SourceName = name;
        s.Values.resize(nt * nb);
        for (std::size_t t = 0; t < nt; ++t) {
            for (std::size_t i = 0; i < nb; ++i) {
                // With 2 times and 3 bins, time 1 of bin 0 is element 3 in a time-major variable
                // and element 1 in a diameter-major one.
                const double v = timeMajor ? raw[t * nb + i] : raw[i * nt + t];
                s.Values[t * nb + i] = v * factor;
            }
        }
        // Two variables for one quantity can come from two --variable options with the same
        // quantity. Neither is preferred, so the user has to decide.
        for (const MeasuredSpectrum& other : m.Spectra) {
            if (other.What == *q) {
                throw MeasurementError(path + ": variables " + other.SourceName + " and " + name +
                                       " both hold " + std::string(QuantityName(*q)));
            }
        }
        m.Spectra.push_back(std::move(s));
    }
    // Each quantity asked for must have been found. With a list given, this loop also covers the
    // case of no spectra, so the check after it matters only without one.
    for (const Quantity q : options.Quantities) {
        if (std::none_of(m.Spectra.begin(), m.Spectra.end(),
                         [&](const MeasuredSpectrum& s) { return s.What == q; })) {
            throw MeasurementError(
                path + ": no variable holds " + std::string(QuantityName(q)) +
                " (name another with --variable NAME=" + std::string(QuantityName(q)) + ")");
        }
    }
    if (m.Spectra.empty()) {
        throw MeasurementError(path + ": no variable pos_ions, neg_ions, pos_particles, "
                                      "neg_particles or particles; name yours with --variable "
                                      "NAME=QUANTITY");
    }
    return m;
}

// Expects a header with any first field followed by the bin diameters in nm, then lines with a
// time and one value per bin. A row's values are appended as it is read, which gives the
// time-major order directly.
Measurement ReadMatrixMeasurement(const std::string& path, const ReadOptions& options) {
    const Quantity q = *TextQuantity(options, path);
    const std::vector<TextLine> lines = ContentLines(path);
    if (lines.empty()) {
        throw MeasurementError(path + ": no header line with the bin diameters in nm");
    }
    const std::string& head = lines.front().Text;
    // The header alone decides for the whole file. A comma wins over a tab and a tab over blanks,
    // so a comma-separated header may contain tabs or blanks within its names.
    const Separator sep = head.find(',') != std::string::npos    ? Separator::Comma
                          : head.find('\t') != std::string::npos ? Separator::Tab
                                                                 : Separator::Blanks;
    const std::vector<std::string> header = Split(head, sep);
    std::vector<double> centre;
    // Field 0 heads the time column and is not looked at. The messages count fields from 1, hence
    // the f + 1.
    for (std::size_t f = 1; f < header.size(); ++f) {
        const std::optional<double> d = Number(header[f]);
        if (!d || !std::isfinite(*d)) {
            throw MeasurementError(Where(path, lines.front()) + ": field " + std::to_string(f + 1) +
                                   " \"" + header[f] + "\" is not a bin diameter in nm");
        }
        centre.push_back(*d);
    }
    if (centre.empty()) {
        throw MeasurementError(Where(path, lines.front()) +
                               ": the header holds no bin diameters after its first field");
    }
    CheckRising(centre, Where(path, lines.front()), "bin diameter");
    Measurement m;
    m.File = path;
    m.Bins = BinsFromCentres(centre);
    MeasuredSpectrum s;
    s.What = q;
    s.SourceName = path;
    std::optional<bool> calendar;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const TextLine& line = lines[l];
        std::vector<std::string> f = Split(line.Text, sep);
        // A date and a time of day separated by a blank, in a blank-separated file.
        if (sep == Separator::Blanks && f.size() > 1 && ParseIsoDateTime(f[0]) && IsClock(f[1])) {
            f[0] += " " + f[1];
            f.erase(f.begin() + 1);
        }
        // A short or long line is refused rather than filled up, since there is no way to tell
        // which bin is missing.
        if (f.size() != centre.size() + 1) {
            throw MeasurementError(Where(path, line) + ": " + std::to_string(f.size()) +
                                   " fields; the header gives a time and " +
                                   std::to_string(centre.size()) + " bins");
        }
        double seconds = 0;
        bool isDate = false;
        // Hours are tried first. A date does not pass as a number, because "2026-04-01" leaves
        // text behind after 2026 and Number wants the whole field.
        if (const std::optional<double> hours = Number(f[0]); hours && std::isfinite(*hours)) {
            seconds = *hours * SecondsPerHour;
        } else if (const std::optional<double> date = ParseIsoDateTime(f[0])) {
            seconds = *date;
            isDate = true;
        } else {
            throw MeasurementError(Where(path, line) + ": the time \"" + f[0] +
                                   "\" is neither hours from the event start nor an ISO 8601 "
                                   "date and time");
        }
        // The first line of values settles the kind of time. Hours count from the event start and
        // dates from a calendar origin, so the two cannot share one axis.
        if (calendar && *calendar != isDate) {
            throw MeasurementError(Where(path, line) +
                                   ": the time mixes dates with hours of the lines before");
        }
        calendar = isDate;
        if (!m.Time.Seconds.empty() && seconds <= m.Time.Seconds.back()) {
            throw MeasurementError(Where(path, line) + ": the time \"" + f[0] +
                                   "\" is not later than the line before");
        }
        m.Time.Seconds.push_back(seconds);
        for (std::size_t i = 1; i < f.size(); ++i) {
            // An empty field is a gap. It can arise only with commas or tabs; a blank-separated
            // file has to write nan to keep the columns in place.
            if (f[i].empty()) {
                s.Values.push_back(Missing);
                continue;
            }
            const std::optional<double> v = Number(f[i]);
            // NaN is let through as a gap, while an infinity is refused.
            if (!v || std::isinf(*v)) {
                throw MeasurementError(Where(path, line) + ": field " + std::to_string(i + 1) +
                                       " \"" + f[i] + "\" is not a number");
            }
            s.Values.push_back(*v);
        }
    }
    if (m.Time.Seconds.empty()) {
        throw MeasurementError(path + ": no line of values after the header");
    }
    m.Time.Calendar = calendar.value_or(false);
    m.Spectra.push_back(std::move(s));
    return m;
}

// Expects a header with two leading fields and then diameters in metres, and rows with a time, a
// total, one value per bin and, with --flag-column, a flag. The total is checked as a number but
// not kept.
Measurement ReadSumMeasurement(const std::string& path, const ReadOptions& options) {
    const Quantity q = *TextQuantity(options, path);
    const std::vector<TextLine> lines = ContentLines(path);
    if (lines.empty()) {
        throw MeasurementError(path + ": no header row with the bin diameters in metres");
    }
    const std::vector<std::string> header = Split(lines.front().Text, Separator::Blanks);
    std::vector<double> centre;
    for (std::size_t f = 2; f < header.size(); ++f) {
        const std::optional<double> d = Number(header[f]);
        if (!d || !std::isfinite(*d)) {
            throw MeasurementError(Where(path, lines.front()) + ": field " + std::to_string(f + 1) +
                                   " \"" + header[f] + "\" is not a bin diameter in metres");
        }
        // Catches a header written in nm, where a 3 would mean 3 metres. Tested before the
        // conversion, while the value is still in the file's units.
        if (*d > LargestDiameterMetres) {
            throw MeasurementError(Where(path, lines.front()) + ": the bin diameter \"" +
                                   header[f] +
                                   "\" is not in metres (a sum file gives 3e-9 for "
                                   "3 nm)");
        }
        centre.push_back(*d * NmPerMetre);
    }
    if (centre.empty()) {
        throw MeasurementError(Where(path, lines.front()) +
                               ": the header holds no bin diameters after its two first fields");
    }
    CheckRising(centre, Where(path, lines.front()), "bin diameter");
    Measurement m;
    m.File = path;
    m.Bins = BinsFromCentres(centre);
    MeasuredSpectrum s;
    s.What = q;
    s.SourceName = path;
    // Time and total make the 2. With 40 bins a row has 42 fields, or 43 with a flag.
    const std::size_t expected = centre.size() + 2 + (options.FlagColumn ? 1 : 0);
    std::optional<bool> datenum;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const TextLine& line = lines[l];
        const std::vector<std::string> f = Split(line.Text, Separator::Blanks);
        if (f.size() != expected) {
            throw MeasurementError(Where(path, line) + ": " + std::to_string(f.size()) +
                                   " fields; the header gives a time, a total and " +
                                   std::to_string(centre.size()) + " bins" +
                                   (options.FlagColumn ? ", and --flag-column a flag" : ""));
        }
        std::vector<double> v(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            const std::optional<double> x = Number(f[i]);
            // NaN is allowed as a gap in each field but the time, which has to place the row.
            if (!x || std::isinf(*x) || (i == 0 && std::isnan(*x))) {
                throw MeasurementError(Where(path, line) + ": field " + std::to_string(i + 1) +
                                       " \"" + f[i] + "\" is not a number");
            }
            v[i] = *x;
        }
        // The size of the number tells the two kinds of time apart: anything above the largest day
        // of the year is a datenum. The kind must stay the same through the file, and flagged rows
        // count for this too.
        const bool isDatenum = v[0] > LargestDayOfYear;
        if (datenum && *datenum != isDatenum) {
            throw MeasurementError(Where(path, line) + ": the time " + f[0] +
                                   " mixes datenums with days of the year of the rows before");
        }
        datenum = isDatenum;
        if (!isDatenum && v[0] < 1) {
            throw MeasurementError(Where(path, line) + ": the time " + f[0] +
                                   " is no day of the year (1.0 is 1 January 00:00) nor a "
                                   "datenum");
        }
        // Any flag other than 0 drops the row, including nan, which is unequal to 0. This comes
        // before the order check, so a flagged row may repeat or step back in time without
        // stopping the read.
        if (options.FlagColumn && v.back() != 0) {
            ++m.DroppedRows;
            continue;
        }
        const SumFileTime t = SumFileTimeSeconds(v[0], options.Year);
        if (!m.Time.Seconds.empty() && t.Seconds <= m.Time.Seconds.back()) {
            throw MeasurementError(Where(path, line) + ": the time " + f[0] +
                                   " is not later than the row before");
        }
        m.Time.Seconds.push_back(t.Seconds);
        m.Time.Calendar = t.Calendar;
        // Skips the time and the total and takes exactly one value per bin, which leaves a flag at
        // the end behind.
        s.Values.insert(s.Values.end(), v.begin() + 2,
                        v.begin() + 2 + static_cast<long>(centre.size()));
    }
    if (m.Time.Seconds.empty()) {
        // Tells a file whose rows were all dropped from one that had none, as the remedy differs.
        throw MeasurementError(path + (m.DroppedRows > 0 ? ": every row is flagged"
                                                         : ": no row of values after the header"));
    }
    m.Spectra.push_back(std::move(s));
    return m;
}

// Turns the words of the command line into ReadOptions and refuses unknown ones before a file is
// opened.
ReadOptions ReadOptionsOf(const std::string& layout, const std::vector<std::string>& quantities,
                          const std::vector<std::string>& variables, std::optional<int> year,
                          bool flagColumn) {
    ReadOptions read;
    read.Year = year;
    read.FlagColumn = flagColumn;
    read.FileLayout = layout == "netcdf"   ? Layout::Netcdf
                      : layout == "matrix" ? Layout::Matrix
                      : layout == "sum"    ? Layout::Sum
                                           : Layout::Auto;
    // An empty layout means automatic detection. Any other word that ended as Auto matched none of
    // the three names, so "auto" itself is refused as well.
    if (!layout.empty() && read.FileLayout == Layout::Auto) {
        throw MeasurementError("--layout " + layout + ": the layouts are netcdf, matrix and sum");
    }
    for (const std::string& q : quantities) {
        const std::optional<Quantity> quantity = QuantityFromName(q);
        if (!quantity) {
            throw MeasurementError("--quantity " + q +
                                   ": the quantities are pos_ions, neg_ions, pos_particles, "
                                   "neg_particles and particles");
        }
        read.Quantities.push_back(*quantity);
    }
    for (const std::string& v : variables) {
        // The first = divides the option: conc=particles gives the name conc and the quantity
        // particles. A variable name can therefore hold no = itself.
        const std::size_t eq = v.find('=');
        const std::optional<Quantity> quantity =
            eq == std::string::npos ? std::nullopt : QuantityFromName(v.substr(eq + 1));
        // Without a = the quantity is already empty, so this one test covers a missing =, an empty
        // name and an unknown quantity. It must come before the substr below, which relies on eq
        // being a real position.
        if (eq == 0 || !quantity) {
            throw MeasurementError("--variable " + v +
                                   ": give FILE_NAME=QUANTITY, the quantity one of pos_ions, "
                                   "neg_ions, pos_particles, neg_particles, particles");
        }
        read.VariableNames.emplace_back(v.substr(0, eq), *quantity);
    }
    return read;
}

} // namespace quolantor::measured
