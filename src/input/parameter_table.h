// The table of the control file: one row for each of its 98 value lines, with the stable key
// that names the parameter everywhere else (the reader, the rules, the result files, the
// sweep, the tools), its kind, unit and meaning, and the label the bundled example gives it.
// A new parameter is one row here plus the code that uses it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quolantor {

enum class ParameterKind {
    Integer, // an optional sign and decimal digits, 32 bits
    Real,    // a locale-free decimal number
    Pair,    // main/drift: two reals joined by "/", or one real for both
    Text,    // the value text itself
    Choice,  // an integer code with named values
};

// One named code of a choice.
struct ChoiceValue {
    int32_t Code;
    std::string_view Name; // snake_case
};

struct ControlParameter {
    int Line;                      // the value line of the control file, 1..98
    std::string_view Key;          // snake_case, unique, stable
    ParameterKind Kind;            //
    std::string_view Unit;         // "1" dimensionless, "-" a choice or a text
    std::string_view Description;  // one line
    std::string_view DefaultLabel; // the label of the line in examples/basic
    // A T-file column line: the quantity its column holds and that quantity's unit (before a
    // divisor). A divisor line: what it divides. Empty otherwise.
    std::string_view ColumnMeaning = {};
    std::string_view ColumnUnit = {};
    int DivisorLine = 0; // a divided T-file column: the line of its divisor
    std::span<const ChoiceValue> Choices = {};
};

inline constexpr int ControlLineTotal = 98;

namespace parameter_choices {
inline constexpr ChoiceValue PulseShape[] = {{1, "straight"}, {2, "sine"}, {3, "sine_squared"}};
inline constexpr ChoiceValue RangeKind[] = {{1, "diameter"}, {2, "mobility"}};
inline constexpr ChoiceValue FractionSpacing[] = {{1, "equal"}, {2, "geometric"}};
inline constexpr ChoiceValue FractionContent[] = {
    {1, "raw"}, {2, "per_unit_width"}, {3, "per_decade"}};
inline constexpr ChoiceValue LFileSeparator[] = {{0, "blank"}, {1, "tab"}, {2, "comma"}};
inline constexpr ChoiceValue SpectrumPair[] = {
    {1, "positive_negative"}, {2, "positive_neutral"}, {3, "negative_neutral"}};
} // namespace parameter_choices

namespace parameter_table_detail {
using K = ParameterKind;
namespace c = parameter_choices;
constexpr K Int = K::Integer;
constexpr K Real = K::Real;
constexpr K Pair = K::Pair;
constexpr K Text = K::Text;
constexpr K Choice = K::Choice;

// clang-format off
inline constexpr std::array<ControlParameter, ControlLineTotal> Table = {{
    // Time and air
    {1, "duration_min", Int, "min", "duration of the simulated event, cut to whole recording intervals", "Tmin"},
    {2, "steps_per_min", Int, "min-1", "evolution steps in one minute", "steps"},
    {3, "acceleration", Real, "1", "section width as a multiple of the largest growth in one step, at least 1", "accel"},
    {4, "air_temperature", Real, "degC", "air temperature", "tC"},
    {5, "air_pressure", Real, "mbar", "air pressure", "pmbar"},
    // Small ions
    {6, "ionization_rate_start", Pair, "cm-3 s-1", "ionization rate at the start of the event (main/drift)", "Q0"},
    {7, "ionization_rate_middle", Pair, "cm-3 s-1", "ionization rate at the middle of the event (main/drift)", "Q1"},
    {8, "ionization_rate_end", Pair, "cm-3 s-1", "ionization rate at the end of the event (main/drift)", "Q2"},
    {9, "ion_mobility_positive", Real, "cm2 V-1 s-1", "mobility of positive small ions", "Z+"},
    {10, "ion_mobility_negative", Real, "cm2 V-1 s-1", "mobility of negative small ions", "Z-"},
    {11, "recombination_coefficient", Real, "cm3 s-1", "ion-ion recombination coefficient", "recomb"},
    {12, "cluster_density", Real, "g cm-3", "density of cluster matter in the mobility-diameter relation", "rhoc"},
    {13, "grid_origin_diameter", Real, "nm", "origin of the size-section grid, where the growth of the grid particle starts", "dmin"},
    // Cluster sources entering the first size section, before the pulse profile
    {14, "source_positive", Pair, "cm-3 s-1", "source of positive clusters into the first size section, before the pulse profile (main/drift)", "J+"},
    {15, "source_negative", Pair, "cm-3 s-1", "source of negative clusters into the first size section, before the pulse profile (main/drift)", "J-"},
    {16, "source_neutral", Pair, "cm-3 s-1", "source of neutral clusters into the first size section, before the pulse profile (main/drift)", "J0"},
    // Pulse profile of the sources
    {17, "pulse_rise_min", Real, "min", "duration of the rise of the pulse profile", "rise"},
    {18, "pulse_rise_shape", Choice, "-", "shape of the rise of the pulse profile, a code above 1 other than 3 acting as 2", "rshape", {}, {}, 0, c::PulseShape},
    {19, "pulse_plateau_min", Real, "min", "duration of the plateau of the pulse profile", "plateau"},
    {20, "pulse_decay_min", Real, "min", "duration of the decay of the pulse profile", "decay"},
    {21, "pulse_decay_shape", Choice, "-", "shape of the decay of the pulse profile, a code above 1 other than 3 acting as 2", "dshape", {}, {}, 0, c::PulseShape},
    // Condensation growth
    {22, "particle_density", Real, "g cm-3", "density of particle matter in the growth and coagulation models", "rhog"},
    {23, "collision_layer", Real, "nm", "thickness added to the collision diameter", "layer"},
    {24, "vapour1_diameter", Real, "nm", "diameter of a molecule of condensing vapour 1", "dv1"},
    {25, "vapour1_polarizability", Real, "A3", "polarizability of a molecule of vapour 1", "av1"},
    {26, "nadykto_yu_factor_1nm", Real, "1", "Nadykto-Yu enhancement of charged growth at 1 nm (1 or less: none)", "NY1"},
    {27, "nadykto_yu_factor_2nm", Real, "1", "Nadykto-Yu enhancement of charged growth at 2 nm, between 1 and the factor at 1 nm", "NY2"},
    {28, "vapour1_growth_rate_start", Pair, "nm h-1", "growth rate by vapour 1 at the start of the event (main/drift)", "GR1a"},
    {29, "vapour1_growth_rate_middle", Pair, "nm h-1", "growth rate by vapour 1 at the middle of the event (main/drift)", "GR1b"},
    {30, "vapour1_growth_rate_end", Pair, "nm h-1", "growth rate by vapour 1 at the end of the event (main/drift)", "GR1c"},
    {31, "sticking_diameter", Real, "nm", "characteristic diameter of the sticking factor (0: sticking 1)", "dstick"},
    {32, "sticking_temperature_shift", Real, "K", "temperature added in the sticking factor", "tstick"},
    {33, "vapour2_diameter", Real, "nm", "diameter of a molecule of condensing vapour 2", "dv2"},
    {34, "vapour2_polarizability", Real, "A3", "polarizability of a molecule of vapour 2", "av2"},
    {35, "vapour2_growth_rate_start", Pair, "nm h-1", "growth rate by vapour 2 at the start of the event (main/drift)", "GR2a"},
    {36, "vapour2_growth_rate_middle", Pair, "nm h-1", "growth rate by vapour 2 at the middle of the event (main/drift)", "GR2b"},
    {37, "vapour2_growth_rate_end", Pair, "nm h-1", "growth rate by vapour 2 at the end of the event (main/drift)", "GR2c"},
    {38, "activation_diameter", Real, "nm", "activation diameter of the growth by vapour 2", "dact"},
    {39, "activation_exponent", Real, "1", "exponent of the vapour-2 activation factor", "pact"},
    // Background aerosol
    {40, "background_diameter_start", Real, "nm", "diameter of the background aerosol at the start of the event", "dbg0"},
    {41, "background_diameter_middle", Real, "nm", "diameter of the background aerosol at the middle of the event", "dbg1"},
    {42, "background_diameter_end", Real, "nm", "diameter of the background aerosol at the end of the event", "dbg2"},
    {43, "background_concentration_start", Real, "cm-3", "number concentration of the background aerosol at the start of the event", "nbg0"},
    {44, "background_concentration_middle", Real, "cm-3", "number concentration of the background aerosol at the middle of the event", "nbg1"},
    {45, "background_concentration_end", Real, "cm-3", "number concentration of the background aerosol at the end of the event", "nbg2"},
    // Drift past the collectors
    {46, "drift_distance", Real, "m", "distance travelled at the wind speed in the drift before each recorded moment (0: no drift)", "drift"},
    {47, "wind_speed_start", Real, "m s-1", "wind speed at the start of the event", "wind0"},
    {48, "wind_speed_middle", Real, "m s-1", "wind speed at the middle of the event", "wind1"},
    {49, "wind_speed_end", Real, "m s-1", "wind speed at the end of the event", "wind2"},
    {50, "collector_diameter", Real, "mm", "diameter of a collector cylinder of the drift", "dcyl"},
    {51, "collector_density", Real, "m-2", "collector factor that turns the cylinders' mass transfer into a deposition rate (0: no drift)", "ncyl"},
    // Output size range and fractions
    {52, "range_kind", Choice, "-", "how the output size range is given, a code other than 1 laying the fractions out in mobility", "rangekind", {}, {}, 0, c::RangeKind},
    {53, "range_low", Real, "nm", "lower end of the output size range (a mobility in cm2 V-1 s-1 when range_kind is 2)", "low"},
    {54, "range_high", Real, "nm", "upper end of the output size range (a mobility in cm2 V-1 s-1 when range_kind is 2)", "high"},
    {55, "fraction_count", Int, "1", "number of output size fractions, 1 to 100", "nfrac"},
    {56, "fraction_spacing", Choice, "-", "spacing of the output size fractions, any code other than 1 acting as 2", "spacing", {}, {}, 0, c::FractionSpacing},
    {57, "fraction_content", Choice, "-", "what a size-fraction cell holds, other codes giving the raw contents under midpoint headings", "fmode", {}, {}, 0, c::FractionContent},
    // Recording and result files
    {58, "record_interval_min", Int, "min", "minutes between recorded time points", "rec"},
    {59, "time_unit_min", Int, "min", "minutes per unit of the T file's time column", "tunit"},
    {60, "l_file_separator", Choice, "-", "separator of the L file, any code other than 0 and 2 acting as 1", "lsep", {}, {}, 0, c::LFileSeparator},
    {61, "result_files", Text, "-", "letters of the result files to write, any of T, L, D, P", "files"},
    // T-file columns: a position 1..99; any other value leaves the column out
    {62, "t_column_source_positive", Int, "1", "T-file position of the positive cluster source (main) times the pulse profile", "J+", "positive cluster source (main) times the pulse profile", "cm-3 s-1"},
    {63, "t_column_source_negative", Int, "1", "T-file position of the negative cluster source (main) times the pulse profile", "J-", "negative cluster source (main) times the pulse profile", "cm-3 s-1"},
    {64, "t_column_source_neutral", Int, "1", "T-file position of the neutral cluster source (main) times the pulse profile", "J0", "neutral cluster source (main) times the pulse profile", "cm-3 s-1"},
    {65, "t_column_source_positive_drift", Int, "1", "T-file position of the positive cluster source (drift) times the pulse profile", "J+drift", "positive cluster source (drift) times the pulse profile", "cm-3 s-1"},
    {66, "t_column_source_negative_drift", Int, "1", "T-file position of the negative cluster source (drift) times the pulse profile", "J-drift", "negative cluster source (drift) times the pulse profile", "cm-3 s-1"},
    {67, "t_column_source_neutral_drift", Int, "1", "T-file position of the neutral cluster source (drift) times the pulse profile", "J0drift", "neutral cluster source (drift) times the pulse profile", "cm-3 s-1"},
    {68, "t_column_ions_positive", Int, "1", "T-file position of the positive small-ion concentration", "ions+", "positive small-ion concentration", "cm-3", 90},
    {69, "t_column_ions_negative", Int, "1", "T-file position of the negative small-ion concentration", "ions-", "negative small-ion concentration", "cm-3", 90},
    {70, "t_column_mean_diameter_positive", Int, "1", "T-file position of the mean diameter of positive particles over all sections", "d+", "mean diameter of positive particles over all sections", "nm"},
    {71, "t_column_total_positive", Int, "1", "T-file position of the total of positive particles over all sections", "N+", "total of positive particles over all sections", "cm-3", 91},
    {72, "t_column_mean_diameter_negative", Int, "1", "T-file position of the mean diameter of negative particles over all sections", "d-", "mean diameter of negative particles over all sections", "nm"},
    {73, "t_column_total_negative", Int, "1", "T-file position of the total of negative particles over all sections", "N-", "total of negative particles over all sections", "cm-3", 91},
    {74, "t_column_mean_diameter_neutral", Int, "1", "T-file position of the mean diameter of neutral particles over all sections", "d0", "mean diameter of neutral particles over all sections", "nm"},
    {75, "t_column_total_neutral", Int, "1", "T-file position of the total of neutral particles over all sections", "N0", "total of neutral particles over all sections", "cm-3", 92},
    {76, "t_column_polarity_index", Int, "1", "T-file position of the polarity index over all sections", "pol", "polarity index over all sections", "10 N+/(N+ + N-)"},
    {77, "t_column_mean_diameter_positive_range", Int, "1", "T-file position of the mean diameter of positive particles in the output size range", "d+rng", "mean diameter of positive particles in the output size range", "nm"},
    {78, "t_column_total_positive_range", Int, "1", "T-file position of the total of positive particles in the output size range", "N+rng", "total of positive particles in the output size range", "cm-3", 91},
    {79, "t_column_mean_diameter_negative_range", Int, "1", "T-file position of the mean diameter of negative particles in the output size range", "d-rng", "mean diameter of negative particles in the output size range", "nm"},
    {80, "t_column_total_negative_range", Int, "1", "T-file position of the total of negative particles in the output size range", "N-rng", "total of negative particles in the output size range", "cm-3", 91},
    {81, "t_column_mean_diameter_neutral_range", Int, "1", "T-file position of the mean diameter of neutral particles in the output size range", "d0rng", "mean diameter of neutral particles in the output size range", "nm"},
    {82, "t_column_total_neutral_range", Int, "1", "T-file position of the total of neutral particles in the output size range", "N0rng", "total of neutral particles in the output size range", "cm-3", 92},
    {83, "t_column_polarity_index_range", Int, "1", "T-file position of the polarity index in the output size range", "polrng", "polarity index in the output size range", "10 N+/(N+ + N-)"},
    {84, "t_column_background_charge_percent", Int, "1", "T-file position of 100 times the net charge of the background aerosol per background particle", "qbg%", "100 times the net charge of the background aerosol per background particle", "e per 100 particles"},
    {85, "t_column_background_charge", Int, "1", "T-file position of the net charge of the background aerosol", "qbg", "net charge of the background aerosol", "e cm-3", 93},
    {86, "t_column_background_sink", Int, "1", "T-file position of 0.001 x (background diameter - 1.5 nm) x background concentration", "sinkbg", "0.001 x (background diameter - 1.5 nm) x background concentration", "1e3 nm cm-3", 94},
    {87, "t_column_fractions_positive", Int, "1", "T-file position of the group of positive size-fraction columns", "frac+", "positive size fractions", "cm-3"},
    {88, "t_column_fractions_negative", Int, "1", "T-file position of the group of negative size-fraction columns", "frac-", "negative size fractions", "cm-3"},
    {89, "t_column_fractions_neutral", Int, "1", "T-file position of the group of neutral size-fraction columns", "frac0", "neutral size fractions", "cm-3"},
    // Divisors of the T-file columns, shown in their headings
    {90, "divisor_ions", Int, "1", "divisor of the small-ion columns of the T file", "divions", "divides the small-ion concentrations"},
    {91, "divisor_charged_totals", Int, "1", "divisor of the T-file totals of positive and negative particles", "divchg", "divides the totals of positive and negative particles"},
    {92, "divisor_neutral_totals", Int, "1", "divisor of the T-file totals of neutral particles", "divneu", "divides the totals of neutral particles"},
    {93, "divisor_background_charge", Int, "1", "divisor of the T-file column of the net background charge", "divqbg", "divides the net charge of the background aerosol"},
    {94, "divisor_background_sink", Int, "1", "divisor of the T-file column of the background sink", "divsink", "divides the background sink column"},
    // P file and label codes
    {95, "ion_sigma_positive", Real, "1", "geometric standard deviation of the size distribution of positive small ions in the P file", "sigma+"},
    {96, "ion_sigma_negative", Real, "1", "geometric standard deviation of the size distribution of negative small ions in the P file", "sigma-"},
    {97, "p_file_pair", Choice, "-", "the two charge states the P file compares, codes below 1 acting as 1 and above 3 as 3", "ppair", {}, {}, 0, c::SpectrumPair},
    {98, "label_code_cell", Text, "-", "how a result cell holding a label code is shown: - an empty cell, # the coded number, any other text that text", "sentinel"},
}};
// clang-format on
} // namespace parameter_table_detail

// The 98 rows in line order: ControlParameters()[n - 1] is line n.
constexpr std::span<const ControlParameter, ControlLineTotal> ControlParameters() {
    return parameter_table_detail::Table;
}

// The row of control line n (1..98).
constexpr const ControlParameter& ParameterOfLine(int n) {
    return parameter_table_detail::Table[static_cast<std::size_t>(n - 1)];
}

// The line of a key, or nothing when no row has it.
constexpr std::optional<int> FindParameterLine(std::string_view key) {
    for (const ControlParameter& row : parameter_table_detail::Table) {
        if (row.Key == key) {
            return row.Line;
        }
    }
    return std::nullopt;
}

// The line of a key known when the program is built: a key no row has does not compile.
consteval int LineOf(std::string_view key) {
    const std::optional<int> line = FindParameterLine(key);
    if (!line) {
        throw "no control line has this key";
    }
    return *line;
}

// The same, checking that the row's kind is `kind` (a choice is read as its integer code).
consteval int LineOf(std::string_view key, ParameterKind kind) {
    const int line = LineOf(key);
    if (parameter_table_detail::Table[static_cast<std::size_t>(line - 1)].Kind != kind) {
        throw "the control line of this key is of another kind";
    }
    return line;
}

// The keys of the T file's column positions begin with "t_column_", those of their divisors
// with "divisor_".
constexpr bool IsColumnPosition(const ControlParameter& row) {
    return row.Key.starts_with("t_column_");
}
constexpr bool IsColumnDivisor(const ControlParameter& row) {
    return row.Key.starts_with("divisor_");
}
// A column position that places a group of size-fraction columns (one a fraction).
constexpr bool IsFractionGroup(const ControlParameter& row) {
    return row.Key.starts_with("t_column_fractions_");
}

// The L file repeats label=value of the lines from the steps a minute to the contents of the
// size fractions.
inline constexpr int LFileFirstLine = LineOf("steps_per_min");
inline constexpr int LFileLastLine = LineOf("fraction_content");

// Whether a result file shows the line's label: in the L file, or as the heading of its T-file
// column (the size-fraction groups have headings of their own).
constexpr bool LabelIsShown(const ControlParameter& row) {
    return (row.Line >= LFileFirstLine && row.Line <= LFileLastLine) ||
           (IsColumnPosition(row) && !IsFractionGroup(row));
}

// The largest column position of the T file; a position outside 1..99 leaves a column out.
inline constexpr int MaxColumnPosition = 99;

// The divisor line of a T-file column line, or 0 when the column is not divided.
constexpr int DivisorLineOf(int columnLine) {
    return columnLine >= 1 && columnLine <= ControlLineTotal
               ? ParameterOfLine(columnLine).DivisorLine
               : 0;
}

// "integer", "real", "pair", "text", "choice".
std::string_view KindName(ParameterKind kind);

// The table as tab-separated text: the header "line key kind unit description" and one row
// a line, in line order; a choice's description ends with its named codes.
std::string ParameterTableText();

} // namespace quolantor
