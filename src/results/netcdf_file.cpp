/*
 * Describes a finished simulation as one NetCDF-4 dataset, either encoded in memory and added to a
 * set of result files or returned as a DatasetRecord. Both ways run through DescribeRun, which
 * writes the global attributes and then calls the stages of one RunDescription in a fixed order.
 * Dimension ids come first, since the variables refer to them, then the coordinates, which also
 * leave the section widths in decades that the size distributions are divided by. The large float
 * tables may be computed in advance on several threads and wait in a queue; Distributions and
 * GrowthRates then take them from its front by position alone. The order of filling that queue and
 * the order of writing must therefore stay the same.
 */
#include "results/netcdf_file.h"

#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "results/dataset_record.h"
#include "results/netcdf_wrapper.h"
#include "results/postprocess.h"
#include "results/t_columns.h"
#include "simulation/parallel.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

// RecordInterval is counted in minutes, while the time axes of the dataset are in seconds.
constexpr double SecondsPerMinute = 60;
constexpr double SecondsPerHour = 3600;
constexpr float FloatFill = NcFile::FloatFill;
constexpr double DoubleFill = NcFile::DoubleFill;

// Indexed by the charge constants; the static_assert in Sources pins their values, so a new order
// there has to be followed here. The words become parts of variable names, which readers look up.
const char* const ChargeWord[3] = {"positive", "negative", "neutral"};

// One core's time to compute and store one cell of a large array of the dataset (a
// distribution's dN/dlog10(Dp), a growth rate), its pages already mapped.
constexpr double DescribedCellSeconds = 1e-9;

// A c that is neither positive nor negative gives the neutral table. The result refers into rec
// and copies nothing, so rec has to outlive its use.
const SectionIntervalTable& Distribution(const Records& rec, int c) {
    return c == PositiveCharge ? rec.DistPos : c == NegativeCharge ? rec.DistNeg : rec.DistNeu;
}

// A series of the T file with its label codes as the fill value.
std::vector<float> Filled(const PerTimePoint<float>& series, int points) {
    // Just the first `points` values are taken, so the series must hold at least that many; what
    // lies behind them is not part of the run.
    std::vector<float> v(series.begin(), series.begin() + points);
    for (float& x : v) {
        // A label code marks a point without a number. Left in place it would be read, averaged
        // and plotted as a measured value.
        if (IsLabelCode(x)) {
            x = FloatFill;
        }
    }
    return v;
}

std::string RangeWords(const RunParameters& p) {
    return "in the output size range " + FormatFixed(p.RangeLow, 0, 3) + ".." +
           FormatFixed(p.RangeHigh, 0, 3) + " nm";
}

// The name of the global attribute of control line n: "control_14_J+". Characters a NetCDF
// name cannot hold, and blanks, become "_".
std::string ControlAttributeName(int n, const std::string& label) {
    std::string name = "control_";
    name += n < 10 ? "0" : "";
    name += std::to_string(n);
    if (!label.empty()) {
        name += '_';
        for (const char c : label) {
            // Explicit ranges instead of isalnum, so the result does not depend on the locale and
            // a negative char is no problem. A UTF-8 letter outside ASCII gives one "_" for each
            // of its bytes.
            const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
                              c == '_' || c == '@';
            name += kept ? c : '_';
        }
    }
    return name;
}

// The drift attributes exist only in a run with drift. A reader can tell such a run by the "drift"
// attribute and need not interpret zeros.
void WriteGlobals(NcFile& nc, const RunParameters& p, const GrowthTable& table,
                  const RunRecord& record) {
    nc.Text(NC_GLOBAL, "Conventions", "CF-1.10");
    nc.Text(NC_GLOBAL, "title", "Quolantor simulation of a new-particle-formation event");
    nc.Text(NC_GLOBAL, "source", record.ProgramVersion);
    nc.Text(NC_GLOBAL, "program_version", record.ProgramVersion);
    nc.Text(NC_GLOBAL, "history", record.CommandLine);
    nc.Text(NC_GLOBAL, "control_file", record.ControlFileName);
    nc.Text(NC_GLOBAL, "control_file_text", record.ControlFileText);
    // The same test as in GrowthTableRows: "tabulated" here goes with the growth_table variables
    // being present.
    nc.Text(NC_GLOBAL, "growth",
            table.Count > 1 ? "tabulated (quolantorgrowthtable.txt)" : "vapour models");
    nc.Text(NC_GLOBAL, "drift", p.DriftOn ? "on" : "off");
    if (p.DriftOn) {
        nc.Text(NC_GLOBAL, "comment",
                "The recorded values of every time point are the state at the end of its drift "
                "past the collectors.");
        nc.Double(NC_GLOBAL, "drift_distance_m", p.DriftDistance);
        nc.Double(NC_GLOBAL, "drift_wind_speed_start_m_s", p.WindSpeed.Start);
        nc.Double(NC_GLOBAL, "drift_wind_speed_middle_m_s", p.WindSpeed.Middle);
        nc.Double(NC_GLOBAL, "drift_wind_speed_end_m_s", p.WindSpeed.End);
        nc.Double(NC_GLOBAL, "drift_collector_diameter_mm", p.CylinderDiam);
        nc.Double(NC_GLOBAL, "drift_collector_density_m_2", p.CylinderDensity);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_start_cm_3_s_1", p.DriftIonRate.Start);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_middle_cm_3_s_1", p.DriftIonRate.Middle);
        nc.Double(NC_GLOBAL, "drift_ionization_rate_end_cm_3_s_1", p.DriftIonRate.End);
        nc.Double(NC_GLOBAL, "drift_source_positive_cm_3_s_1", p.SourcePositive.Drift);
        nc.Double(NC_GLOBAL, "drift_source_negative_cm_3_s_1", p.SourceNegative.Drift);
        nc.Double(NC_GLOBAL, "drift_source_neutral_cm_3_s_1", p.SourceNeutral.Drift);
        const RateProfile& rate1 = p.Vapours[FirstVapour].DriftRate;
        const RateProfile& rate2 = p.Vapours[SecondVapour].DriftRate;
        // The profiles hold nm per second and the attribute names promise nm per hour: a rate of
        // 0.001 is written as 3.6.
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_start_nm_h_1", rate1.Start * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_middle_nm_h_1", rate1.Middle * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour1_growth_rate_end_nm_h_1", rate1.End * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_start_nm_h_1", rate2.Start * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_middle_nm_h_1", rate2.Middle * 3600);
        nc.Double(NC_GLOBAL, "drift_vapour2_growth_rate_end_nm_h_1", rate2.End * 3600);
    }
}

// Declared ahead because the two entry points below call it, while its definition needs the
// complete RunDescription class further down.
void DescribeRun(NcFile& nc, const RunParameters& p, const ControlText& text,
                 const GrowthTable& table, const Simulation& sim, const ResultSeries& r,
                 const RunRecord& record, int threads);

} // namespace

// For a caller that has only the simulation: derives the result series itself and writes a set of
// this one file. An exception on the way leaves before Commit is reached.
void WriteNetcdfFile(const fs::path& folder, std::string_view fileNumber, const RunParameters& p,
                     const ControlText& text, const GrowthTable& table, const Simulation& sim,
                     const RunRecord& record, int threads) {
    ResultFileSet set(folder, nullptr);
    // The derived results are a temporary that lives until the end of this whole statement, so the
    // reference passed on stays valid throughout the call.
    WriteNetcdfInto(set, fileNumber, p, text, table, sim, *DeriveAllResults(p, sim), record,
                    threads);
    set.Commit();
}

// Adds the encoded file to a set the caller owns and commits, so that the dataset can be put out
// together with other result files.
void WriteNetcdfInto(ResultFileSet& set, std::string_view fileNumber, const RunParameters& p,
                     const ControlText& text, const GrowthTable& table, const Simulation& sim,
                     const ResultSeries& r, const RunRecord& record, int threads) {
    const std::string name = DerivedFileName(fileNumber, ".nc");
    NcFile nc(name);
    // After the file, so that the library is set up before its filters are taken over, and
    // handed back before a failed file is given up.
    std::optional<ChunkDeflater> deflater;
    // Where the filters cannot be taken over, the file is still written, with the library's own
    // deflate and without tables built ahead.
    if (ChunkDeflater::Available()) {
        deflater.emplace(threads);
        nc.CompressAheadWith(*deflater);
    }
    DescribeRun(nc, p, text, table, sim, r, record, threads);
    // Closing can still push chunks held in the library's cache through the filters, so the
    // deflater has to exist until this call has returned; resetting it earlier would leave those
    // chunks to the library's own filter.
    const NcFile::Image image = nc.CloseToImage();
    deflater.reset(); // the library's filters back, the prepared chunks freed
    set.Add(name, image.Bytes());
}

// Runs the same description as the file does, so a variable added to a stage of RunDescription
// appears in both. No deflater is attached here, since nothing is compressed.
DatasetRecord DescribeNetcdfDataset(const RunParameters& p, const ControlText& text,
                                    const GrowthTable& table, const Simulation& sim,
                                    const ResultSeries& r, const RunRecord& record, int threads) {
    DatasetRecord memory;
    NcFile nc(memory);
    DescribeRun(nc, p, text, table, sim, r, record, threads);
    return memory;
}

namespace {

// Every dimension, variable and attribute of the run's dataset, into a file or into memory,
// one group of variables after the other in the order a reader finds them.
class RunDescription {
  public:
    // Members are initialised in the order of their declaration, not of this list: sections_ is
    // made from n_ and timePoints_ from points_, so n_ and points_ must stay declared before them.
    // A run of 144 intervals has 145 time points, the start included. The arguments are kept as
    // references and must outlive the object.
    RunDescription(NcFile& nc, const RunParameters& p, const Simulation& sim, const ResultSeries& r,
                   int threads)
        : nc_(nc), p_(p), sim_(sim), r_(r), threads_(threads), n_(sim.Grid.SectCount),
          points_(p.IntervalCount + 1), intervals_(p.IntervalCount),
          sections_(static_cast<std::size_t>(n_)), timePoints_(static_cast<std::size_t>(points_)),
          after_(p.DriftOn ? ", at the end of the drift" : "") {}

    // Has to run before a variable is defined. The id members start at 0, which is itself a valid
    // NetCDF dimension id, so a variable defined too early could be tied to the wrong dimension
    // without an error.
    void Dimensions() {
        dTime_ = nc_.Dim("time", timePoints_);
        dDiam_ = nc_.Dim("diameter", sections_);
        // The length of the last dimension of each bounds variable: a lower and an upper edge.
        dBounds_ = nc_.Dim("nv", 2);
        dInterval_ = nc_.Dim("interval", static_cast<std::size_t>(intervals_));
        dFrac_ = nc_.Dim("fraction", static_cast<std::size_t>(r_.FractionCount));
        dSpectrum_ = nc_.Dim("spectrum_diameter", SpectrumFractions);
        dLine_ = nc_.Dim("control_line", ControlLineTotal);
    }
    void Coordinates();
    void BuildAhead();
    void FillTogether();
    void Distributions();
    void IonsAndBackground();
    void Sources();
    void Statistics();
    void GrowthRates();
    void Drift();
    void Fractions();
    void Spectrum();
    void ControlLines(const ControlText& text);
    void GrowthTableRows(const GrowthTable& table);

  private:
    // A series along the time points.
    template <typename Value> std::vector<double> PerPoint(Value value) const {
        // The value is asked for at j = 0 to points_ - 1 in rising order, on the calling thread,
        // and widened to double where it is a float.
        std::vector<double> series(timePoints_);
        for (int j = 0; j < points_; ++j) {
            series[static_cast<std::size_t>(j)] = value(j);
        }
        return series;
    }
    // A coordinate with its bounds variable: mid values, then the pairs of bounds.
    void Bounded(const char* name, int dim, const char* units, const std::string& midWords,
                 const std::string& boundWords, const std::vector<double>& mid,
                 const std::vector<double>& bounds) {
        // Follows the CF convention for cells: the coordinate names its bounds variable in the
        // attribute "bounds", and that variable has one more dimension of length 2. The last
        // dimension varies fastest, so bounds holds lower, upper, lower, upper, twice as many
        // values as mid.
        const std::string boundsName = std::string(name) + "_bnds";
        int var = nc_.Var(name, NC_DOUBLE, {dim}, units, midWords);
        nc_.Text(var, "bounds", boundsName);
        nc_.Put(var, mid);
        var = nc_.Var(boundsName.c_str(), NC_DOUBLE, {dim, dBounds_}, units, boundWords);
        nc_.Put(var, bounds);
    }

    // Runs fill(a, begin, end) for rows [begin, end) of each of `arrays` arrays of `rows` rows
    // of sections, the rows in blocks spread over the threads: each array's pages are first
    // touched by the threads that fill them.
    template <typename Fill> void FillRows(int arrays, int rows, Fill&& fill) const {
        // The estimated time decides how many threads are worth starting; a small table is filled
        // on fewer than the run was given. The product is formed in double, so it cannot overflow
        // an int.
        const double cells = static_cast<double>(arrays) * rows * static_cast<double>(sections_);
        const double work =
            cells * (sizeof(float) * PageTouchSecondsPerByte + DescribedCellSeconds);
        const int threads = ThreadsForWork(threads_, work);
        // Up to four blocks for each thread, so that a thread which falls behind leaves its
        // remaining blocks to the others. No more blocks than rows, so none is empty.
        const int blocks = threads == 1 ? 1 : std::min(rows, 4 * threads);
        ParallelFor(threads, 0, arrays * blocks, [&](int32_t item, int) {
            // One running number covers arrays and blocks: with 8 blocks, item 19 is block 3 of
            // array 2.
            const int block = item % blocks;
            // Neighbouring blocks share one formula, so they meet without gap or overlap: 10 rows
            // in 4 blocks give 0-2, 2-5, 5-7 and 7-10, the end excluded. The product is taken in
            // 64 bits because rows times block could exceed an int.
            const auto begin = static_cast<int>(static_cast<std::int64_t>(rows) * block / blocks);
            const auto end =
                static_cast<int>(static_cast<std::int64_t>(rows) * (block + 1) / blocks);
            // Runs on several threads at once, so fill may write only to the rows it is given.
            fill(item / blocks, begin, end);
        });
    }

    // Rows [begin, end) of charge c's distribution per section (counts) and per decade.
    void FillDistributionRows(int c, float* counts, float* perLog, int begin, int end) const;
    // Rows [begin, end) of a growth-rate table, from the evolution's table per section.
    void FillGrowthRows(const SectionIntervalTable& table, float* rates, int begin, int end) const;
    // Writes the next table built ahead, if any, else values.
    void HandNext(int var, DatasetRecord::Array<float>& values) {
        // At most one of the two queues holds anything, since FillTogether does nothing once
        // ahead_ is filled. The table is chosen by position, without a look at the variable: two
        // calls in the wrong order would store one table under the other's name, with no error
        // where the shapes agree. The argument `values` is ignored while a queue has tables.
        if (!together_.empty()) {
            nc_.Hand(var, together_.front());
            together_.pop_front();
            return;
        }
        if (ahead_.empty()) {
            nc_.Hand(var, values);
            return;
        }
        // The front stays in the queue until the call is over, so its memory is valid while it is
        // written. The pop gives up only the queue's share of it; a deflater may still hold the
        // same values.
        nc_.Put(var, *ahead_.front());
        ahead_.pop_front();
    }

    NcFile& nc_;
    const RunParameters& p_;
    const Simulation& sim_;
    const ResultSeries& r_;
    // An upper limit; the filling loops may settle for fewer by their estimate of the work.
    const int threads_;
    const int n_, points_, intervals_;
    const std::size_t sections_, timePoints_;
    // Appended to the long names of quantities that the drift has changed before they were
    // recorded; empty without drift.
    const std::string after_;
    int dTime_ = 0, dDiam_ = 0, dBounds_ = 0, dInterval_ = 0, dFrac_ = 0, dSpectrum_ = 0,
        dLine_ = 0;
    // Section k, counted from 0, has its lower edge at 2k and its upper edge at 2k + 1. Filled by
    // Coordinates.
    std::vector<double> sectionBounds_; // nm, the pairs of each section's edges
    // The decades each section spans (1 where none: a section whose lower bound is not above
    // zero, whose dN/dlog10(Dp) is the fill value), and the indices of those sections.
    std::vector<double> decades_;
    // Kept as a short list so that the loop over the sections can divide without a test and these
    // few are overwritten afterwards.
    std::vector<std::size_t> spanningNone_;
    std::deque<std::shared_ptr<std::vector<float>>> ahead_; // built ahead, in the order written
    std::deque<DatasetRecord::Array<float>> together_;      // filled together, in that order
};

// Besides writing the axes, fills sectionBounds_, decades_ and spanningNone_. FillDistributionRows
// reads the last two, so this has to run before BuildAhead, FillTogether and Distributions.
void RunDescription::Coordinates() {
    // A record interval of 10 minutes gives 600 s, so time point 3 lies at 1800 s.
    const double recordSeconds = p_.RecordInterval * SecondsPerMinute;
    int var = nc_.Var("time", NC_DOUBLE, {dTime_}, "s", "time from the start of the event");
    nc_.Text(var, "axis", "T");
    nc_.Text(var, "comment",
             "a simulated event has no calendar date: seconds from its start, not a date");
    nc_.Put(var, PerPoint([&](int j) { return j * recordSeconds; }));

    const SectionGrid& g = sim_.Grid;
    std::vector<double> centre(sections_), mobility(sections_);
    sectionBounds_.assign(2 * sections_, 0);
    // Sections count from 1 in the simulation and from 0 in the arrays. With DiamMin 2 nm and a
    // width of 0.5 nm, section 1 has the bounds 2 and 2.5 and the centre 2.25. Each edge is
    // computed from k and not by adding up widths, so rounding errors do not grow along the grid,
    // and the upper edge of a section is the same expression as the lower edge of the next.
    for (int k = 1; k <= n_; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        centre[i] = p_.DiamMin + (k - 0.5) * g.SectWidth;
        sectionBounds_[2 * i] = p_.DiamMin + (k - 1) * g.SectWidth;
        sectionBounds_[2 * i + 1] = p_.DiamMin + k * g.SectWidth;
        mobility[i] = DiameterToMobility(centre[i], RunAir(p_), p_.ClusterDensity);
    }
    // Starting from 1 keeps the division in FillDistributionRows defined for sections that get no
    // width below.
    decades_.assign(sections_, 1);
    spanningNone_.clear();
    for (std::size_t k = 0; k < sections_; ++k) {
        const double lo = sectionBounds_[2 * k];
        const double hi = sectionBounds_[2 * k + 1];
        // With a lower bound of zero the width would be infinite and the density would come out as
        // a plausible 0; with a negative one the logarithm would be NaN. Such sections are listed
        // instead and get the fill value.
        if (lo > 0) {
            // A section from 2 to 2.5 nm spans log10(1.25) = 0.0969 decades, so 10 particles per
            // cm3 in it are about 103 per decade.
            decades_[k] = std::log10(hi / lo);
        } else {
            spanningNone_.push_back(k);
        }
    }
    Bounded("diameter", dDiam_, "nm", "particle diameter, section centre",
            "particle diameter, section bounds", centre, sectionBounds_);
    var = nc_.Var("mobility", NC_DOUBLE, {dDiam_}, "cm2 V-1 s-1",
                  "electrical mobility of a singly charged particle at the section centre");
    nc_.Put(var, mobility);

    const auto count = static_cast<std::size_t>(intervals_);
    std::vector<double> mid(count), midBounds(2 * count);
    // Interval s lies between time points s - 1 and s: with 600 s between points, interval 1 has
    // the bounds 0 and 600 and the middle 300. There is one interval fewer than there are time
    // points, hence the separate axis for the growth rates.
    for (int s = 1; s <= intervals_; ++s) {
        const auto i = static_cast<std::size_t>(s - 1);
        midBounds[2 * i] = (s - 1) * recordSeconds;
        midBounds[2 * i + 1] = s * recordSeconds;
        mid[i] = (s - 0.5) * recordSeconds;
    }
    Bounded("interval", dInterval_, "s", "middle of the interval between two recorded time points",
            "interval between two recorded time points", mid, midBounds);
}

// The pointers are to the start of the whole tables, not of the block: row j is always written at
// j times the section count. Calls with separate row ranges therefore touch separate memory and
// may run at the same time; what they read is not changed while they do.
void RunDescription::FillDistributionRows(int c, float* counts, float* perLog, int begin,
                                          int end) const {
    const SectionIntervalTable& table = Distribution(sim_.Rec, c);
    const double* const decades = decades_.data();
    for (int j = begin; j < end; ++j) {
        const float* const column = table.Column(j) + 1; // sections 1..n
        float* const rowCounts = counts + static_cast<std::size_t>(j) * sections_;
        float* const rowPerLog = perLog + static_cast<std::size_t>(j) * sections_;
        // Without a test in the loop, which then runs on vectors.
        for (std::size_t section = 0; section < sections_; ++section) {
            rowCounts[section] = column[section];
            // Divided in double and rounded to float once, at the end.
            rowPerLog[section] = static_cast<float>(column[section] / decades[section]);
        }
        // Has to follow the loop above, which has put the count divided by the stand-by width of 1
        // into these cells.
        for (const std::size_t section : spanningNone_) {
            rowPerLog[section] = FloatFill;
        }
    }
}

// Rows count from 0 and intervals from 1: the rows [0, 3) are filled from intervals 1, 2 and 3. As
// in the distributions, rates points to the start of the whole table.
void RunDescription::FillGrowthRows(const SectionIntervalTable& table, float* rates, int begin,
                                    int end) const {
    const double width = sim_.Grid.SectWidth;
    for (int s = begin + 1; s <= end; ++s) {
        for (int k = 1; k <= n_; ++k) {
            const auto i =
                static_cast<std::size_t>(s - 1) * sections_ + static_cast<std::size_t>(k - 1);
            // The table holds growth in sections per second; times the section width in nm and
            // 3600 it is nm per hour. A value of 0.001 at a width of 0.5 nm becomes 1.8 nm per
            // hour.
            rates[i] = static_cast<float>(table.At(k, s) * width * SecondsPerHour);
        }
    }
}

// For a file that compresses ahead: the distributions and growth rates, every table built
// (side by side) and handed to the file before the first is written, so that its deflater
// has them all to work on, the growth rates first, the slowest to deflate since most of
// their values differ from zero. Their memory is taken on this thread, so that once the
// library holds a table's copy and lets it go, the library's next buffers reuse it.
void RunDescription::BuildAhead() {
    // Zero means the file has nobody to compress ahead; the tables are then made by FillTogether
    // or by the writing stages themselves.
    const int threads = nc_.AheadThreads();
    if (threads == 0) {
        return;
    }
    const CoefficientTables& coefs = sim_.Coefs;
    // A pair is two tables of equal shape made by one call: counts and values per decade of one
    // charge, or the rates of charged and neutral particles. The fifth pair is formed only with
    // drift, so the drift tables are not read in a run without it.
    const int pairs = p_.DriftOn ? 5 : 4; // three charges, then the main and drift rates
    const auto rows = [&](int pair) { return pair < 3 ? points_ : intervals_; };
    // Pair q lies at 2q and 2q + 1: 0 to 5 are the distributions, 6 and 7 the main growth rates, 8
    // and 9 those of the drift. This is also the order in which the tables are written.
    std::vector<std::shared_ptr<std::vector<float>>> built(2 * static_cast<std::size_t>(pairs));
    for (std::size_t t = 0; t < built.size(); ++t) {
        built[t] = std::make_shared<std::vector<float>>();
        // Reserved but not resized: the memory is obtained without being touched, so the request
        // for large pages comes before the first page fault.
        built[t]->reserve(static_cast<std::size_t>(rows(static_cast<int>(t / 2))) * sections_);
        PreferLargePages(built[t]->data(), built[t]->capacity() * sizeof(float));
    }
    ParallelFor(threads, 0, pairs, [&](int32_t pair, int) {
        std::vector<float>& first = *built[2 * static_cast<std::size_t>(pair)];
        std::vector<float>& second = *built[2 * static_cast<std::size_t>(pair) + 1];
        // Stays within the reserved memory, so nothing moves. Setting the values to zero is the
        // first touch of the pages, here on the worker that goes on to fill them.
        first.resize(first.capacity());
        second.resize(second.capacity());
        if (pair < 3) {
            // The same order as in FillTogether and Distributions; HandNext relies on it.
            const int charges[3] = {PositiveCharge, NegativeCharge, NeutralCharge};
            FillDistributionRows(charges[pair], first.data(), second.data(), 0, points_);
            return;
        }
        const bool drift = pair == 4;
        FillGrowthRows(drift ? coefs.DriftGrowthCharged() : coefs.GrowthChargedTab, first.data(), 0,
                       intervals_);
        FillGrowthRows(drift ? coefs.DriftGrowthNeutral() : coefs.GrowthNeutralTab, second.data(),
                       0, intervals_);
    });
    for (std::size_t k = 0; k < built.size(); ++k) {
        // Starts at the growth rates and wraps round: 6, 7, 0 to 5 without drift, and 6 to 9, 0 to
        // 5 with it. This is the order of compressing only; the queue below keeps the order of
        // writing.
        const std::size_t t = (k + 6) % built.size();
        // From here on worker threads may be reading the table, so its values must not change any
        // more.
        nc_.Ahead(built[t], static_cast<std::size_t>(rows(static_cast<int>(t / 2))), sections_);
    }
    // Copies the pointers, not the tables: queue and deflater share the same memory.
    ahead_.assign(built.begin(), built.end());
}

// On more threads than one, without a file that builds its tables ahead: the distributions
// and growth rates filled in one stage, the rows of every table in blocks spread over the
// threads, before the first is handed over in the order written.
void RunDescription::FillTogether() {
    // On one thread filling everything at once would gain nothing and hold all tables in memory
    // together; Distributions and GrowthRates then fill their own as they go.
    if (threads_ <= 1 || !ahead_.empty()) {
        return;
    }
    const CoefficientTables& coefs = sim_.Coefs;
    const int pairs = p_.DriftOn ? 5 : 4; // three charges, then the main and drift rates
    const auto rows = [&](int pair) { return pair < 3 ? points_ : intervals_; };
    std::vector<DatasetRecord::Array<float>> tables(2 * static_cast<std::size_t>(pairs));
    double cells = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // The same layout as in BuildAhead: two tables for each pair, with a row per time point
        // for the distributions and a row per interval for the growth rates.
        tables[t].resize(static_cast<std::size_t>(rows(static_cast<int>(t / 2))) * sections_);
        cells += static_cast<double>(tables[t].size());
    }
    // Judged on the cells of all tables together, so that several tables, each too small to be
    // worth it, can still be shared among threads.
    const int threads = ThreadsForWork(
        threads_, cells * (sizeof(float) * PageTouchSecondsPerByte + DescribedCellSeconds));
    // Limited by the intervals, one fewer than the time points, so no block is empty in either
    // kind of table. At least 1, because a run without intervals still has one time point, whose
    // row would otherwise never be filled.
    const int blocks = threads == 1 ? 1 : std::max(1, std::min(intervals_, 4 * threads));
    ParallelFor(threads, 0, pairs * blocks, [&](int32_t item, int) {
        const int pair = item / blocks;
        const int block = item % blocks;
        // In 64 bits, so that the products below cannot overflow. The same block number covers
        // slightly different rows in the two kinds of table, since each is divided by its own row
        // count.
        const std::int64_t count = rows(pair);
        const auto begin = static_cast<int>(count * block / blocks);
        const auto end = static_cast<int>(count * (block + 1) / blocks);
        float* const first = tables[2 * static_cast<std::size_t>(pair)].data();
        float* const second = tables[2 * static_cast<std::size_t>(pair) + 1].data();
        if (pair < 3) {
            const int charges[3] = {PositiveCharge, NegativeCharge, NeutralCharge};
            FillDistributionRows(charges[pair], first, second, begin, end);
            return;
        }
        const bool drift = pair == 4;
        FillGrowthRows(drift ? coefs.DriftGrowthCharged() : coefs.GrowthChargedTab, first, begin,
                       end);
        FillGrowthRows(drift ? coefs.DriftGrowthNeutral() : coefs.GrowthNeutralTab, second, begin,
                       end);
    });
    // Moves the arrays into the queue, so no table is copied. Their order there is the order in
    // which HandNext gives them out.
    together_ = std::deque<DatasetRecord::Array<float>>(std::make_move_iterator(tables.begin()),
                                                        std::make_move_iterator(tables.end()));
}

// The distributions, per section and as dN/dlog10(Dp). On more threads than one the arrays
// of the three charges are filled together, else one charge's after the other's.
void RunDescription::Distributions() {
    // The order of the variables and of the queued tables; it has to match the arrays of the same
    // name in BuildAhead and FillTogether.
    const int charges[3] = {PositiveCharge, NegativeCharge, NeutralCharge};
    // The arrays of the charges filled at one time; a file's buffers are used again for the
    // next charges, the record's are handed over with their values.
    const int together = threads_ > 1 ? 3 : 1;
    // On several threads one round handles three charges; on one thread there are three rounds,
    // which use just the first array of each kind.
    DatasetRecord::Array<float> dist[3], perDecade[3];
    for (int first = 0; first < 3; first += together) {
        // With queued tables nothing is filled here. The growth-rate tables still stand behind the
        // distributions in the queue, so it does not run empty between the rounds and the test has
        // the same outcome in each.
        if (ahead_.empty() && together_.empty()) {
            for (int a = 0; a < together; ++a) {
                // Done anew in each round, because an array handed over in the round before may
                // have given its memory away.
                dist[a].resize(timePoints_ * sections_);
                perDecade[a].resize(timePoints_ * sections_);
            }
            FillRows(together, points_, [&](int a, int begin, int end) {
                FillDistributionRows(charges[first + a], dist[a].data(), perDecade[a].data(), begin,
                                     end);
            });
        }
        for (int a = 0; a < together; ++a) {
            const std::string word = ChargeWord[charges[first + a]];
            int var =
                nc_.Var(("concentration_" + word).c_str(), NC_FLOAT, {dTime_, dDiam_}, "cm-3",
                        "concentration of " + word + " particles in the size section" + after_);
            // Mobility is a second coordinate along the diameter dimension. CF readers find it
            // only through this attribute, since it does not carry the name of the dimension.
            nc_.Text(var, "coordinates", "mobility");
            HandNext(var, dist[a]);
            var = nc_.Var(("dndlogdp_" + word).c_str(), NC_FLOAT, {dTime_, dDiam_}, "cm-3",
                          "size distribution dN/dlog10(Dp) of " + word + " particles" + after_);
            nc_.Text(var, "coordinates", "mobility");
            // The fill value has to be set before the first values are written; NetCDF-4 refuses
            // it afterwards. The counts above need none, as each section has one.
            nc_.FillFloat(var);
            HandNext(var, perDecade[a]);
        }
    }
}

// The small ions, as the T file's columns hold them, and the background aerosol.
void RunDescription::IonsAndBackground() {
    const Records& rec = sim_.Rec;
    const CoefficientTables& coefs = sim_.Coefs;
    // Evaluates one column of the T file at each time point, so that the dataset and the T file
    // share one computation and cannot drift apart.
    auto column = [&](int line) {
        return PerPoint([&](int j) { return ColumnQuantity(line, j, p_, sim_, r_); });
    };
    int var = nc_.Var("ion_positive", NC_DOUBLE, {dTime_}, "cm-3",
                      "concentration of positive small ions" + after_);
    nc_.Put(var, column(68));
    var = nc_.Var("ion_negative", NC_DOUBLE, {dTime_}, "cm-3",
                  "concentration of negative small ions" + after_);
    nc_.Put(var, column(69));
    var = nc_.Var("background_net_charge", NC_FLOAT, {dTime_}, "cm-3",
                  "net charge carried by the background aerosol, elementary charges per "
                  "volume of air" +
                      after_);
    // Copies the leading part that belongs to recorded time points; the record's array may be
    // longer.
    nc_.Put(var, std::vector<float>(rec.BgChargeByInterval.begin(),
                                    rec.BgChargeByInterval.begin() + points_));
    var = nc_.Var("background_diameter", NC_DOUBLE, {dTime_}, "nm",
                  "diameter of the background aerosol particles");
    nc_.Put(var, PerPoint([&](int j) { return coefs.BgDiamProfile[j]; }));
    var = nc_.Var("background_concentration", NC_DOUBLE, {dTime_}, "cm-3",
                  "concentration of the background aerosol particles",
                  "number_concentration_of_ambient_aerosol_particles_in_air");
    nc_.Put(var, PerPoint([&](int j) { return coefs.BgConcProfile[j]; }));
    var = nc_.Var("background_charge_per_particle", NC_DOUBLE, {dTime_}, "1",
                  "net charge per background aerosol particle, elementary charges" + after_);
    nc_.FillDouble(var);
    // A charge of -100 on 2000 particles per cm3 gives -0.05 elementary charges for each. Without
    // background particles there is no such ratio, and the fill value stands in place of a
    // division by zero.
    nc_.Put(var, PerPoint([&](int j) {
                const double conc = coefs.BgConcProfile[j];
                return conc != 0 ? rec.BgChargeByInterval[j] / conc : DoubleFill;
            }));
}

// The cluster sources times the pulse profile, as the T file's columns hold them.
void RunDescription::Sources() {
    constexpr int MainSourceLine = 62;  // then negative and neutral, in charge order
    constexpr int DriftSourceLine = 65; // the same during the drift
    // The column is found by adding the charge to the first one: the neutral drift source is 65 +
    // 2 = 67. With other values of the constants the sums would pick other columns without an
    // error, so the build stops instead.
    static_assert(PositiveCharge == 0 && NegativeCharge == 1 && NeutralCharge == 2);
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        const std::string word = ChargeWord[c];
        int var = nc_.Var(("source_" + word).c_str(), NC_DOUBLE, {dTime_}, "cm-3 s-1",
                          "rate of new " + word + " clusters entering the first section");
        nc_.Put(var, PerPoint([&](int j) {
                    return ColumnQuantity(MainSourceLine + c, j, p_, sim_, r_);
                }));
        // Without drift these variables are left out, not written as zeros.
        if (p_.DriftOn) {
            var = nc_.Var(("drift_source_" + word).c_str(), NC_DOUBLE, {dTime_}, "cm-3 s-1",
                          "rate of new " + word +
                              " clusters entering the first section during the drift");
            nc_.Put(var, PerPoint([&](int j) {
                        return ColumnQuantity(DriftSourceLine + c, j, p_, sim_, r_);
                    }));
        }
    }
}

// Totals, mean diameters and polarity indices.
void RunDescription::Statistics() {
    // Written into the long names, so that a reader of the file sees which limits the quantities
    // in range were taken over.
    const std::string range = RangeWords(p_);
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        const std::string word = ChargeWord[c];
        int var = nc_.Var(("total_" + word).c_str(), NC_FLOAT, {dTime_}, "cm-3",
                          "concentration of " + word + " particles, all sizes" + after_);
        // Filled copies the recorded points and replaces label codes in the copy; the series in
        // r_, which other writers may use, stay as they are.
        nc_.Put(var, Filled(r_.TotalAll[c], points_));
        var = nc_.Var(("total_in_range_" + word).c_str(), NC_FLOAT, {dTime_}, "cm-3",
                      "concentration of " + word + " particles " + range + after_);
        nc_.Put(var, Filled(r_.TotalWin[c], points_));
        var = nc_.Var(("mean_diameter_" + word).c_str(), NC_FLOAT, {dTime_}, "nm",
                      "mean diameter of " + word + " particles, all sizes" + after_);
        nc_.FillFloat(var);
        nc_.Put(var, Filled(r_.MeanAll[c], points_));
        var = nc_.Var(("mean_diameter_in_range_" + word).c_str(), NC_FLOAT, {dTime_}, "nm",
                      "mean diameter of " + word + " particles " + range + after_);
        nc_.FillFloat(var);
        nc_.Put(var, Filled(r_.MeanWin[c], points_));
    }
    // On this scale 5 means equal numbers of both polarities and 10 only positive particles: 300
    // positive and 100 negative give 7.5.
    int var = nc_.Var("polarity_index", NC_FLOAT, {dTime_}, "1",
                      "polarity index 10 N+/(N+ + N-), all sizes" + after_);
    nc_.FillFloat(var);
    nc_.Put(var, Filled(r_.PolarityAll, points_));
    var = nc_.Var("polarity_index_in_range", NC_FLOAT, {dTime_}, "1",
                  "polarity index 10 N+/(N+ + N-) " + range + after_);
    nc_.FillFloat(var);
    nc_.Put(var, Filled(r_.PolarityWin, points_));
}

// Growth rates per section and interval, evaluated at the upper section edge: the tables the
// evolution and the drift read.
void RunDescription::GrowthRates() {
    // Takes up the queue where Distributions left it, so it must run after that stage. Within a
    // phase charged comes before neutral, as the pairs were built.
    const CoefficientTables& coefs = sim_.Coefs;
    const auto cells = static_cast<std::size_t>(intervals_) * sections_;
    DatasetRecord::Array<float> grCharged, grNeutral; // a file's buffers serve both phases
    // The main phase comes first and the drift second; the drift tables are reached only in a run
    // with drift.
    for (const bool drift : {false, true}) {
        if (drift && !p_.DriftOn) {
            break;
        }
        const SectionIntervalTable& charged =
            drift ? coefs.DriftGrowthCharged() : coefs.GrowthChargedTab;
        const SectionIntervalTable& neutral =
            drift ? coefs.DriftGrowthNeutral() : coefs.GrowthNeutralTab;
        // The last two tables of the queue are still there when the final phase begins, so this
        // test holds for both phases alike.
        if (ahead_.empty() && together_.empty()) {
            grCharged.resize(cells);
            grNeutral.resize(cells);
            // Array 0 is charged and array 1 neutral; their blocks may run side by side, as they
            // write to different arrays.
            FillRows(2, intervals_, [&](int a, int begin, int end) {
                FillGrowthRows(a == 0 ? charged : neutral, (a == 0 ? grCharged : grNeutral).data(),
                               begin, end);
            });
        }
        const std::string prefix = drift ? "drift_" : "";
        const std::string phase = drift ? " during the drift" : "";
        int var = nc_.Var(
            (prefix + "growth_rate_charged").c_str(), NC_FLOAT, {dInterval_, dDiam_}, "nm h-1",
            "growth rate of a charged particle at the upper edge of the section" + phase);
        nc_.Text(var, "coordinates", "mobility");
        HandNext(var, grCharged);
        var = nc_.Var((prefix + "growth_rate_neutral").c_str(), NC_FLOAT, {dInterval_, dDiam_},
                      "nm h-1",
                      "growth rate of a neutral particle at the upper edge of the section" + phase);
        nc_.Text(var, "coordinates", "mobility");
        HandNext(var, grNeutral);
    }
}

// Leaves these variables out of a run without drift, whose profiles have no meaning there.
void RunDescription::Drift() {
    if (!p_.DriftOn) {
        return;
    }
    const CoefficientTables& coefs = sim_.Coefs;
    int var = nc_.Var("wind_speed", NC_DOUBLE, {dTime_}, "m s-1",
                      "wind speed of the drift before the time point", "wind_speed");
    nc_.Put(var, PerPoint([&](int j) { return coefs.WindProfile[j]; }));
    var = nc_.Var("drift_duration", NC_DOUBLE, {dTime_}, "s",
                  "duration of the drift before the time point");
    // The drift is kept as a number of time steps: 40 steps of 0.5 s are 20 s.
    nc_.Put(var, PerPoint([&](int j) { return coefs.DelaySteps[j] * p_.StepSeconds; }));
}

// The output size fractions of the T and D files, raw contents.
void RunDescription::Fractions() {
    // With n fractions there are n + 1 edges; fraction k, counted from 1, lies between edges k - 1
    // and k and is stored at k - 1.
    const auto fractions = static_cast<std::size_t>(r_.FractionCount);
    std::vector<double> mid(fractions), bounds(2 * fractions);
    // Generic because it serves both the diameter and the mobility arrays. It overwrites mid and
    // bounds, so the first pair has to be written before the second call.
    auto fill = [&](const auto& mids, const auto& edges) {
        for (int k = 1; k <= r_.FractionCount; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            mid[i] = mids[k];
            bounds[2 * i] = edges[k - 1];
            bounds[2 * i + 1] = edges[k];
        }
    };
    fill(r_.FracMidDiam, r_.FracBoundDiam);
    Bounded("fraction_diameter", dFrac_, "nm", "mid diameter of the output size fraction",
            "diameter bounds of the output size fraction", mid, bounds);
    std::string coordinates = "fraction_diameter";
    // Where the fractions were not laid out by diameter, the mobility axis is given as well, over
    // the same dimension, so both describe the same fractions.
    if (!DiameterLayout(p_.RangeKind)) {
        fill(r_.FracMidMob, r_.FracBoundMob);
        Bounded("fraction_mobility", dFrac_, "cm2 V-1 s-1",
                "mid mobility of the output size fraction",
                "mobility bounds of the output size fraction", mid, bounds);
        // The attribute is a list of variable names separated by blanks, hence the leading blank.
        coordinates += " fraction_mobility";
    }
    // One buffer serves three charges: each round writes to every cell, so nothing of the charge
    // before is left.
    std::vector<float> content(timePoints_ * fractions);
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        for (int j = 0; j < points_; ++j) {
            for (int k = 1; k <= r_.FractionCount; ++k) {
                // The rows are time points: with 10 fractions, point 2 and fraction 3 go to 2 * 10
                // + 2 = 22. The table is asked in the opposite order, fraction first.
                content[static_cast<std::size_t>(j) * fractions + static_cast<std::size_t>(k - 1)] =
                    r_.FracContent[c].At(k, j);
            }
        }
        const std::string word = ChargeWord[c];
        const int var =
            nc_.Var(("fraction_" + word).c_str(), NC_FLOAT, {dTime_, dFrac_}, "cm-3",
                    "concentration of " + word + " particles in the output size fraction" + after_);
        nc_.Text(var, "coordinates", coordinates);
        nc_.Put(var, content);
    }
}

// The spectrum of the P file, per decade of diameter, small ions included.
void RunDescription::Spectrum() {
    // The grid is a fixed one of SpectrumFractions fractions, independent of the sections and of
    // the output fractions of the run.
    std::vector<double> mid(SpectrumFractions), bounds(2 * SpectrumFractions);
    for (int k = 1; k <= SpectrumFractions; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        mid[i] = r_.SpectrumMid[k];
        bounds[2 * i] = r_.SpectrumBound[k - 1];
        bounds[2 * i + 1] = r_.SpectrumBound[k];
    }
    Bounded("spectrum_diameter", dSpectrum_, "nm", "mid diameter of the spectrum fraction",
            "diameter bounds of the spectrum fraction", mid, bounds);
    std::vector<double> spectrum(timePoints_ * SpectrumFractions);
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        for (int j = 0; j < points_; ++j) {
            for (int k = 1; k <= SpectrumFractions; ++k) {
                // The fractions share one width in decades, so a single divisor turns contents
                // into densities: at a width of 0.125 a content of 10 becomes 80 per decade. The
                // sections of the distributions, equally wide in nm, need a divisor each.
                spectrum[static_cast<std::size_t>(j) * SpectrumFractions +
                         static_cast<std::size_t>(k - 1)] =
                    r_.SpectrumContent[c].At(k, j) / r_.DecadeWidth;
            }
        }
        const std::string word = ChargeWord[c];
        const int var =
            nc_.Var(("spectrum_" + word).c_str(), NC_DOUBLE, {dTime_, dSpectrum_}, "cm-3",
                    "dN/dlog10(Dp) of " + word +
                        (c == NeutralCharge ? " particles" : " particles and small ions") +
                        " on the spectrum grid" + after_);
        nc_.Put(var, spectrum);
    }
}

// The control values under their labels and line numbers, as global attributes and as
// variables along the control lines.
void RunDescription::ControlLines(const ControlText& text) {
    // Attributes and arrays are built in one loop from the same entries. The attribute name holds
    // the label with characters replaced, while control_label keeps it as it was written.
    std::vector<int> lines;
    std::vector<std::string> labels, values;
    for (int i = 1; i <= ControlLineTotal; ++i) {
        // The texts are indexed by line number, counted from 1; entry 0 is not read here.
        const auto n = static_cast<std::size_t>(i);
        nc_.Text(NC_GLOBAL, ControlAttributeName(i, text.Labels[n]).c_str(), text.Values[n]);
        lines.push_back(i);
        labels.push_back(text.Labels[n]);
        values.push_back(text.Values[n]);
    }
    // A line number and a text have no unit, so none is passed.
    int var = nc_.Var("control_line", NC_INT, {dLine_}, nullptr, "control file value line");
    nc_.Put(var, lines);
    var = nc_.Var("control_label", NC_STRING, {dLine_}, nullptr, "label of the control line");
    nc_.Put(var, labels);
    var = nc_.Var("control_value", NC_STRING, {dLine_}, nullptr, "value of the control line");
    nc_.Put(var, values);
}

// A table of one row or none means that growth came from the vapour models; then neither the
// dimension nor the variables exist, and a reader has to check for them.
void RunDescription::GrowthTableRows(const GrowthTable& table) {
    if (table.Count <= 1) {
        return;
    }
    const auto rows = static_cast<std::size_t>(table.Count);
    // Defined here and not in Dimensions because it exists only with a growth table. NetCDF-4
    // allows a new dimension after values have been written.
    const int dRow = nc_.Dim("growth_table_row", rows);
    std::vector<double> d(rows), gr(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // The rows of the table count from 1, so entry 0 is passed over.
        d[i] = table.Rows[i + 1].Diameter;
        gr[i] = table.Rows[i + 1].GrowthRate * SecondsPerHour;
    }
    int var =
        nc_.Var("growth_table_diameter", NC_DOUBLE, {dRow}, "nm", "diameter of a growth table row");
    nc_.Put(var, d);
    var = nc_.Var("growth_table_rate", NC_DOUBLE, {dRow}, "nm h-1",
                  "growth rate of a growth table row");
    nc_.Put(var, gr);
}

// Dimensions has to come first, Coordinates before the tables are filled, BuildAhead before
// FillTogether, and Distributions before GrowthRates. The other stages keep no state for one
// another; their place decides only where their variables stand in the dataset.
void DescribeRun(NcFile& nc, const RunParameters& p, const ControlText& text,
                 const GrowthTable& table, const Simulation& sim, const ResultSeries& r,
                 const RunRecord& record, int threads) {
    WriteGlobals(nc, p, table, record);
    RunDescription run(nc, p, sim, r, threads);
    run.Dimensions();
    run.Coordinates();
    run.BuildAhead();
    run.FillTogether();
    run.Distributions();
    run.IonsAndBackground();
    run.Sources();
    run.Statistics();
    run.GrowthRates();
    run.Drift();
    run.Fractions();
    run.Spectrum();
    run.ControlLines(text);
    run.GrowthTableRows(table);
}

} // namespace

} // namespace quolantor
