#include "sweep/ensemble.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "results/netcdf_wrapper.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

// A name NetCDF takes: letters, digits and underscores, not starting with a digit.
std::string NetcdfName(const std::string& text) {
    std::string name;
    for (char c : text) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += plain ? c : c == '+' ? 'p' : c == '-' ? 'm' : '_';
    }
    return name;
}

std::size_t ElementSize(nc_type type) {
    switch (type) {
    case NC_FLOAT:
    case NC_INT:
        return 4;
    case NC_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

std::size_t Elements(const std::vector<std::size_t>& lengths) {
    std::size_t n = 1;
    for (const std::size_t length : lengths) {
        n *= length;
    }
    return n;
}

// What the cases' files hold: each dimension at its largest length, each variable's shape
// from the first file that has it, and whether each dimension's coordinate is the same axis
// in every file (same length, same values).
struct CaseLayout {
    std::vector<std::string> DimOrder;
    std::map<std::string, std::size_t> DimLength;
    std::vector<NcFile::VariableShape> Vars;
    std::map<std::string, bool> Shared;
    std::map<std::string, std::string> BoundsOf; // coordinate -> its bounds variable
    std::set<std::string> Coordinates;           // the dimensions that have a coordinate
    fs::path First;
};

CaseLayout ScanCases(const std::vector<EnsembleCase>& cases) {
    CaseLayout layout;
    std::set<std::string> seen;
    std::map<std::string, std::vector<double>> axis; // a dimension's coordinate values
    std::size_t files = 0;
    std::map<std::string, std::size_t> filesWith;
    for (const EnsembleCase& c : cases) {
        if (c.NetcdfFile.empty()) {
            continue;
        }
        NcFile in(c.NetcdfFile, c.NetcdfFile.string(), NcFile::Access::Read);
        ++files;
        if (layout.First.empty()) {
            layout.First = c.NetcdfFile;
        }
        for (const auto& [name, length] : in.Dimensions()) {
            if (layout.DimLength.count(name) == 0) {
                layout.DimOrder.push_back(name);
                layout.Shared[name] = true;
            } else if (layout.DimLength[name] != length) {
                layout.Shared[name] = false;
            }
            layout.DimLength[name] = std::max(layout.DimLength[name], length);
            ++filesWith[name];
        }
        for (const NcFile::VariableShape& shape : in.Variables()) {
            if (seen.insert(shape.Name).second) {
                layout.Vars.push_back(shape);
            }
            const bool coordinate = shape.Dimensions.size() == 1 &&
                                    shape.Dimensions[0] == shape.Name && shape.Type != NC_STRING;
            if (!coordinate) {
                continue;
            }
            layout.Coordinates.insert(shape.Name);
            const int var = in.FindVar(shape.Name);
            if (const std::string bounds = in.TextAttribute(var, "bounds"); !bounds.empty()) {
                layout.BoundsOf[shape.Name] = bounds;
            }
            const std::vector<double> values = in.ReadDoubles(var, shape.Lengths[0]);
            const auto [it, fresh] = axis.emplace(shape.Name, values);
            if (!fresh && it->second != values) {
                layout.Shared[shape.Name] = false;
            }
        }
    }
    for (auto& [name, shared] : layout.Shared) {
        shared = shared && filesWith[name] == files; // a case without the axis shares none
    }
    return layout;
}

// A column whose values are main/drift pairs ("2/1.5", or one number for both), as two
// numbers each; nullopt for any other column.
std::optional<std::vector<std::pair<double, double>>>
PairValues(const std::vector<EnsembleCase>& cases, std::size_t k) {
    std::vector<std::pair<double, double>> pairs;
    bool anyPair = false;
    for (const EnsembleCase& c : cases) {
        const std::string& text = c.Values[k];
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos) {
            const auto value = ParseDecimalReal(text);
            if (!value) {
                return std::nullopt;
            }
            pairs.emplace_back(*value, *value);
            continue;
        }
        const auto main = ParseDecimalReal(text.substr(0, slash));
        const auto drift = ParseDecimalReal(text.substr(slash + 1));
        if (!main || !drift) {
            return std::nullopt;
        }
        pairs.emplace_back(*main, *drift);
        anyPair = true;
    }
    if (!anyPair) {
        return std::nullopt;
    }
    return pairs;
}

// One variable of the ensemble: where it comes from and how it is laid out.
struct OutVar {
    NcFile::VariableShape Shape; // in the cases' files
    int Id = 0;
    bool PerCase = true; // with the case dimension first; else written once from the first file
};

// The variables of the cases' records: a coordinate of an axis every case shares keeps its
// name and its one dimension (so that tools take it as the dimension's coordinate), as do
// its bounds; a coordinate that differs from case to case becomes case_<name>(case, <name>),
// its dimension left without a coordinate; every other variable gets the case dimension
// first. Attributes come from the first file that has the variable.
std::vector<OutVar> DefineRecords(NcFile& out, const CaseLayout& layout, int caseDim,
                                  const std::map<std::string, int>& dimId) {
    NcFile model(layout.First, layout.First.string(), NcFile::Access::Read);
    std::map<std::string, std::string> coordinateOfBounds;
    for (const auto& [coordinate, bounds] : layout.BoundsOf) {
        coordinateOfBounds[bounds] = coordinate;
    }
    std::vector<OutVar> vars;
    for (const NcFile::VariableShape& shape : layout.Vars) {
        if (shape.Type != NC_STRING && ElementSize(shape.Type) == 0) {
            continue; // no such variables are written today
        }
        std::string axis; // the coordinate this variable is, or is the bounds of
        if (shape.Dimensions.size() == 1 && shape.Dimensions[0] == shape.Name) {
            axis = shape.Name;
        } else if (const auto it = coordinateOfBounds.find(shape.Name);
                   it != coordinateOfBounds.end()) {
            axis = it->second;
        }
        OutVar v;
        v.Shape = shape;
        v.PerCase = axis.empty() || !layout.Shared.at(axis);
        const std::string name = !axis.empty() && v.PerCase ? "case_" + shape.Name : shape.Name;
        std::vector<int> dims;
        if (v.PerCase) {
            dims.push_back(caseDim);
        }
        for (const std::string& d : shape.Dimensions) {
            dims.push_back(dimId.at(d));
        }
        int var = 0;
        out.Check(nc_def_var(out.Id(), name.c_str(), shape.Type, static_cast<int>(dims.size()),
                             dims.data(), &var),
                  name);
        if (shape.Type != NC_STRING && dims.size() >= 2) {
            out.Check(nc_def_var_deflate(out.Id(), var, 1, 1, NcFile::DeflateLevel), name);
        }
        if (const int modelVar = model.FindVar(shape.Name); modelVar >= 0) {
            model.CopyAttributes(modelVar, out, var);
        }
        const std::string bounds = out.TextAttribute(var, "bounds");
        if (!bounds.empty() && v.PerCase && !axis.empty()) {
            out.Text(var, "bounds", "case_" + bounds);
        }
        // A variable along an axis that differs between the cases names that case's axis as
        // a coordinate of its own.
        std::string coordinates = out.TextAttribute(var, "coordinates");
        for (const std::string& d : shape.Dimensions) {
            if (axis.empty() && layout.Coordinates.count(d) != 0 && !layout.Shared.at(d)) {
                coordinates += (coordinates.empty() ? "case_" : " case_") + d;
            }
        }
        if (coordinates != out.TextAttribute(var, "coordinates")) {
            out.Text(var, "coordinates", coordinates);
        }
        // What a case does not fill must read as missing: the variable's own fill value or
        // the library's default one, stated.
        if (v.PerCase && !out.HasAttribute(var, "_FillValue")) {
            if (shape.Type == NC_FLOAT) {
                out.Check(nc_def_var_fill(out.Id(), var, 0, &NcFile::FloatFill), name);
            } else if (shape.Type == NC_DOUBLE) {
                out.Check(nc_def_var_fill(out.Id(), var, 0, &NcFile::DoubleFill), name);
            } else if (shape.Type == NC_INT) {
                const int fill = NC_FILL_INT;
                out.Check(nc_def_var_fill(out.Id(), var, 0, &fill), name);
            }
        }
        v.Id = var;
        vars.push_back(std::move(v));
    }
    return vars;
}

// The case's values of the plan's columns: a column of numbers is one double variable, a
// column of main/drift pairs two (value_<column>_main, value_<column>_drift), any other a
// string variable.
struct ColumnVars {
    std::vector<int> Main, Drift; // Drift -1 unless a pair
    std::vector<bool> Numeric;
    std::vector<std::optional<std::vector<std::pair<double, double>>>> Pairs;
};

ColumnVars DefineColumns(NcFile& out, int caseDim, const std::vector<std::string>& columns,
                         const std::vector<EnsembleCase>& cases) {
    ColumnVars c;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        bool allNumbers = true;
        for (const EnsembleCase& e : cases) {
            allNumbers = allNumbers && ParseDecimalReal(e.Values[k]).has_value();
        }
        c.Pairs.push_back(allNumbers ? std::nullopt : PairValues(cases, k));
        c.Numeric.push_back(allNumbers);
        const std::string name = "value_" + NetcdfName(columns[k]);
        if (c.Pairs.back()) {
            const int main = out.Var((name + "_main").c_str(), NC_DOUBLE, {caseDim}, nullptr,
                                     "the case's value of the plan's column " + columns[k] +
                                         " for the main evolution");
            out.Text(main, "column", columns[k]);
            const int drift =
                out.Var((name + "_drift").c_str(), NC_DOUBLE, {caseDim}, nullptr,
                        "the case's value of the plan's column " + columns[k] + " for the drift");
            out.Text(drift, "column", columns[k]);
            c.Main.push_back(main);
            c.Drift.push_back(drift);
            continue;
        }
        const int var = out.Var(name.c_str(), allNumbers ? NC_DOUBLE : NC_STRING, {caseDim},
                                nullptr, "the case's value of the plan's column " + columns[k]);
        out.Text(var, "column", columns[k]);
        c.Main.push_back(var);
        c.Drift.push_back(-1);
    }
    return c;
}

// The records of one case's file into the ensemble at case i (or, for a shared axis, as they
// are, from the first file).
void CopyRecords(NcFile& out, const fs::path& file, std::size_t i, const std::vector<OutVar>& vars,
                 bool first) {
    NcFile in(file, file.string(), NcFile::Access::Read);
    for (const OutVar& v : vars) {
        if (!v.PerCase && !first) {
            continue;
        }
        const int inVar = in.FindVar(v.Shape.Name);
        if (inVar < 0) {
            continue;
        }
        const NcFile::VariableShape shape = in.Shape(inVar);
        const std::size_t elements = Elements(shape.Lengths);
        if (elements == 0) {
            continue;
        }
        std::vector<std::size_t> start;
        std::vector<std::size_t> count;
        if (v.PerCase) {
            start.push_back(i);
            count.push_back(1);
        }
        for (const std::size_t length : shape.Lengths) {
            start.push_back(0);
            count.push_back(length);
        }
        if (shape.Type == NC_STRING) {
            out.PutBlock(v.Id, start, count, in.ReadTexts(inVar, elements));
        } else {
            out.PutBlock(v.Id, start, count,
                         in.ReadBytes(inVar, elements, ElementSize(shape.Type)).data());
        }
    }
}

} // namespace

CaseSeries ReadCaseSeries(const fs::path& file, const std::vector<std::string>& names,
                          std::size_t timePoints) {
    CaseSeries series;
    try {
        NcFile in(file, file.filename().string(), NcFile::Access::Read);
        for (const std::string& name : names) {
            const int var = in.FindVar(name);
            if (var < 0) {
                series.Problem = "has no variable " + name;
                return series;
            }
            const NcFile::VariableShape shape = in.Shape(var);
            if (shape.Dimensions.size() != 1 || shape.Dimensions[0] != "time" ||
                (shape.Type != NC_FLOAT && shape.Type != NC_DOUBLE)) {
                series.Problem = "has a variable " + name + " that is not a number along time";
                return series;
            }
            if (shape.Lengths[0] != timePoints) {
                series.Problem = "holds " + std::to_string(shape.Lengths[0]) + " of the " +
                                 std::to_string(timePoints) + " time points of its control file";
                return series;
            }
            std::vector<double> values = in.ReadDoubles(var, timePoints);
            // What the writer marks as no value: its _FillValue, else the library's default.
            double fill = shape.Type == NC_FLOAT ? static_cast<double>(NcFile::FloatFill)
                                                 : NcFile::DoubleFill;
            int noFill = 0;
            if (shape.Type == NC_FLOAT) {
                float own = 0;
                if (nc_inq_var_fill(in.Id(), var, &noFill, &own) == NC_NOERR) {
                    fill = own;
                }
            } else {
                double own = 0;
                if (nc_inq_var_fill(in.Id(), var, &noFill, &own) == NC_NOERR) {
                    fill = own;
                }
            }
            for (double& x : values) {
                if (x == fill) {
                    x = std::nan("");
                }
            }
            series.Values[name] = std::move(values);
        }
    } catch (const Fault& fault) {
        series.Problem = std::string("cannot be read: ") + fault.what();
    }
    return series;
}

void WriteEnsemble(const fs::path& file, const std::vector<std::string>& columns,
                   const std::vector<EnsembleCase>& cases) {
    const CaseLayout layout = ScanCases(cases);
    if (layout.First.empty()) {
        throw Fault("no case has its NetCDF file: plan the sweep with --netcdf");
    }

    const fs::path partial = file.string() + ".partial";
    struct RemovedUnlessKept {
        fs::path Path;
        bool Keep = false;
        ~RemovedUnlessKept() {
            std::error_code ignored;
            if (!Keep) {
                fs::remove(Path, ignored);
            }
        }
    } partialGuard{partial};
    NcFile out(partial, file.filename().string());
    out.Text(NC_GLOBAL, "Conventions", "CF-1.10");
    out.Text(NC_GLOBAL, "title",
             "Quolantor ensemble: the cases of a sweep along the case dimension");
    out.Text(NC_GLOBAL, "source", "quolantor-sweep collect --netcdf");
    out.Text(NC_GLOBAL, "comment",
             "A coordinate that differs between the cases is case_<name>(case, <name>); the "
             "values a case does not fill, and the records of a case without results, are the "
             "variable's _FillValue.");

    const int caseDim = out.Dim("case", cases.size());
    std::map<std::string, int> dimId;
    for (const std::string& name : layout.DimOrder) {
        dimId[name] = out.Dim(name.c_str(), layout.DimLength.at(name));
    }
    // The case coordinate holds the names, so that a case is selected by its name.
    const int caseVar = out.Var("case", NC_STRING, {caseDim}, nullptr,
                                "name of the case (its folder in the sweep)");
    const int nameVar = out.Var("case_name", NC_STRING, {caseDim}, nullptr,
                                "name of the case (its folder in the sweep)");
    const int statusVar =
        out.Var("case_status", NC_STRING, {caseDim}, nullptr, "done, refused, failed or not run");
    const int detailVar = out.Var("case_detail", NC_STRING, {caseDim}, nullptr,
                                  "the message or code of a case not done");
    const ColumnVars columnVars = DefineColumns(out, caseDim, columns, cases);
    const std::vector<OutVar> records = DefineRecords(out, layout, caseDim, dimId);
    out.EndDefinitions();

    std::vector<std::string> names, statuses, details;
    for (const EnsembleCase& c : cases) {
        names.push_back(c.Name);
        statuses.push_back(c.Status);
        details.push_back(c.Detail);
    }
    out.Put(caseVar, names);
    out.Put(nameVar, names);
    out.Put(statusVar, statuses);
    out.Put(detailVar, details);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        std::vector<double> main, drift;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (columnVars.Pairs[k]) {
                main.push_back((*columnVars.Pairs[k])[i].first);
                drift.push_back((*columnVars.Pairs[k])[i].second);
            } else if (columnVars.Numeric[k]) {
                main.push_back(*ParseDecimalReal(cases[i].Values[k]));
            } else {
                texts.push_back(cases[i].Values[k]);
            }
        }
        if (columnVars.Pairs[k]) {
            out.Put(columnVars.Main[k], main);
            out.Put(columnVars.Drift[k], drift);
        } else if (columnVars.Numeric[k]) {
            out.Put(columnVars.Main[k], main);
        } else {
            out.Put(columnVars.Main[k], texts);
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].NetcdfFile.empty()) {
            CopyRecords(out, cases[i].NetcdfFile, i, records, cases[i].NetcdfFile == layout.First);
        }
    }
    out.Close();
    fs::rename(partial, file);
    partialGuard.Keep = true;
}

} // namespace quolantor::sweep
