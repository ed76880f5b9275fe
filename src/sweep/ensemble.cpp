#include "sweep/ensemble.h"

#include "input/control_file.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

void Check(int status, const std::string& what) {
    if (status != NC_NOERR) {
        throw std::runtime_error(what + ": " + nc_strerror(status));
    }
}

// An open NetCDF file, closed when it goes out of scope.
struct NcHandle {
    int Id = -1;
    ~NcHandle() {
        if (Id >= 0) {
            nc_close(Id);
        }
    }
};

struct VarShape {
    nc_type Type = NC_NAT;
    std::vector<std::string> Dims;
};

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

} // namespace

CaseSeries ReadCaseSeries(const fs::path& file, const std::vector<std::string>& names,
                          std::size_t timePoints) {
    CaseSeries series;
    NcHandle in;
    if (const int status = nc_open(file.c_str(), NC_NOWRITE, &in.Id); status != NC_NOERR) {
        in.Id = -1;
        series.Problem = std::string("cannot be opened: ") + nc_strerror(status);
        return series;
    }
    for (const std::string& name : names) {
        int var = 0;
        int ndims = 0;
        int dim = 0;
        nc_type type = NC_NAT;
        char dimName[NC_MAX_NAME + 1] = "";
        std::size_t length = 0;
        if (nc_inq_varid(in.Id, name.c_str(), &var) != NC_NOERR) {
            series.Problem = "has no variable " + name;
            return series;
        }
        if (nc_inq_varndims(in.Id, var, &ndims) != NC_NOERR || ndims != 1 ||
            nc_inq_vardimid(in.Id, var, &dim) != NC_NOERR ||
            nc_inq_dim(in.Id, dim, dimName, &length) != NC_NOERR ||
            std::string_view(dimName) != "time" || nc_inq_vartype(in.Id, var, &type) != NC_NOERR ||
            (type != NC_FLOAT && type != NC_DOUBLE)) {
            series.Problem = "has a variable " + name + " that is not a number along time";
            return series;
        }
        if (length != timePoints) {
            series.Problem = "holds " + std::to_string(length) + " of the " +
                             std::to_string(timePoints) + " time points of its control file";
            return series;
        }
        std::vector<double> values(length);
        if (const int status = nc_get_var_double(in.Id, var, values.data()); status != NC_NOERR) {
            series.Problem = "cannot be read (" + name + "): " + nc_strerror(status);
            return series;
        }
        // What the writer marks as no value: its _FillValue, else the library's default.
        double fill = type == NC_FLOAT ? static_cast<double>(NC_FILL_FLOAT) : NC_FILL_DOUBLE;
        int noFill = 0;
        if (type == NC_FLOAT) {
            float own = 0;
            if (nc_inq_var_fill(in.Id, var, &noFill, &own) == NC_NOERR) {
                fill = own;
            }
        } else {
            double own = 0;
            if (nc_inq_var_fill(in.Id, var, &noFill, &own) == NC_NOERR) {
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
    return series;
}

void WriteEnsemble(const fs::path& file, const std::vector<std::string>& columns,
                   const std::vector<EnsembleCase>& cases) {
    // The dimensions and variables of all case files, each dimension at its largest length.
    std::map<std::string, std::size_t> dimLength;
    std::vector<std::string> dimOrder;
    std::vector<std::string> varOrder;
    std::map<std::string, VarShape> vars;
    fs::path first;
    for (const EnsembleCase& c : cases) {
        if (c.NetcdfFile.empty()) {
            continue;
        }
        NcHandle in;
        Check(nc_open(c.NetcdfFile.c_str(), NC_NOWRITE, &in.Id), c.NetcdfFile.string());
        if (first.empty()) {
            first = c.NetcdfFile;
        }
        int ndims = 0;
        int nvars = 0;
        Check(nc_inq(in.Id, &ndims, &nvars, nullptr, nullptr), c.NetcdfFile.string());
        for (int d = 0; d < ndims; ++d) {
            char name[NC_MAX_NAME + 1];
            std::size_t length = 0;
            Check(nc_inq_dim(in.Id, d, name, &length), c.NetcdfFile.string());
            if (dimLength.count(name) == 0) {
                dimOrder.push_back(name);
            }
            dimLength[name] = std::max(dimLength[name], length);
        }
        for (int v = 0; v < nvars; ++v) {
            char name[NC_MAX_NAME + 1];
            VarShape shape;
            int vdims = 0;
            int dimIds[NC_MAX_VAR_DIMS];
            Check(nc_inq_var(in.Id, v, name, &shape.Type, &vdims, dimIds, nullptr),
                  c.NetcdfFile.string());
            for (int d = 0; d < vdims; ++d) {
                char dimName[NC_MAX_NAME + 1];
                Check(nc_inq_dimname(in.Id, dimIds[d], dimName), c.NetcdfFile.string());
                shape.Dims.push_back(dimName);
            }
            if (vars.count(name) == 0) {
                varOrder.push_back(name);
                vars[name] = shape;
            }
        }
    }
    if (first.empty()) {
        throw std::runtime_error("no case has its NetCDF file: plan the sweep with --netcdf");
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
    NcHandle out;
    NcHandle model;
    Check(nc_create(partial.c_str(), NC_NETCDF4 | NC_CLOBBER, &out.Id), partial.string());
    Check(nc_open(first.c_str(), NC_NOWRITE, &model.Id), first.string());
    auto text = [&](int var, const char* name, const std::string& value) {
        Check(nc_put_att_text(out.Id, var, name, value.size(), value.c_str()), name);
    };
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", "Quolantor ensemble: the cases of a sweep along the case dimension");
    text(NC_GLOBAL, "source", "quolantor-sweep collect --netcdf");

    int caseDim = 0;
    Check(nc_def_dim(out.Id, "case", cases.size(), &caseDim), "case");
    std::map<std::string, int> dimId;
    for (const std::string& name : dimOrder) {
        Check(nc_def_dim(out.Id, name.c_str(), dimLength[name], &dimId[name]), name);
    }
    // The case's own variables.
    auto stringVar = [&](const std::string& name, const std::string& longName) {
        int var = 0;
        Check(nc_def_var(out.Id, name.c_str(), NC_STRING, 1, &caseDim, &var), name);
        text(var, "long_name", longName);
        return var;
    };
    const int nameVar = stringVar("case_name", "name of the case (its folder in the sweep)");
    const int statusVar = stringVar("case_status", "done, refused, failed or not run");
    const int detailVar = stringVar("case_detail", "the message or code of a case not done");
    std::vector<int> columnVars;
    std::vector<bool> numeric;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        bool allNumbers = true;
        for (const EnsembleCase& c : cases) {
            allNumbers = allNumbers && ParseDecimalReal(c.Values[k]).has_value();
        }
        numeric.push_back(allNumbers);
        const std::string name = "value_" + NetcdfName(columns[k]);
        int var = 0;
        Check(
            nc_def_var(out.Id, name.c_str(), allNumbers ? NC_DOUBLE : NC_STRING, 1, &caseDim, &var),
            name);
        text(var, "long_name", "the case's value of the plan's column " + columns[k]);
        text(var, "column", columns[k]);
        columnVars.push_back(var);
    }
    // The records of the cases, with their attributes from the first file that has them.
    std::map<std::string, int> outVar;
    for (const std::string& name : varOrder) {
        const VarShape& shape = vars[name];
        if (shape.Type != NC_STRING && ElementSize(shape.Type) == 0) {
            continue; // no such variables are written today
        }
        std::vector<int> dims = {caseDim};
        for (const std::string& d : shape.Dims) {
            dims.push_back(dimId[d]);
        }
        int var = 0;
        Check(nc_def_var(out.Id, name.c_str(), shape.Type, static_cast<int>(dims.size()),
                         dims.data(), &var),
              name);
        if (shape.Type != NC_STRING) {
            Check(nc_def_var_deflate(out.Id, var, 1, 1, 1), name);
        }
        int modelVar = 0;
        if (nc_inq_varid(model.Id, name.c_str(), &modelVar) == NC_NOERR) {
            int natts = 0;
            Check(nc_inq_varnatts(model.Id, modelVar, &natts), name);
            for (int a = 0; a < natts; ++a) {
                char att[NC_MAX_NAME + 1];
                Check(nc_inq_attname(model.Id, modelVar, a, att), name);
                Check(nc_copy_att(model.Id, modelVar, att, out.Id, var), name);
            }
        }
        // What a case does not fill must read as missing: the variable's own fill value or
        // the library's default one, stated.
        if (shape.Type == NC_FLOAT && nc_inq_att(out.Id, var, "_FillValue", nullptr, nullptr)) {
            const float fill = NC_FILL_FLOAT;
            Check(nc_put_att_float(out.Id, var, "_FillValue", NC_FLOAT, 1, &fill), name);
        } else if (shape.Type == NC_DOUBLE &&
                   nc_inq_att(out.Id, var, "_FillValue", nullptr, nullptr)) {
            const double fill = NC_FILL_DOUBLE;
            Check(nc_put_att_double(out.Id, var, "_FillValue", NC_DOUBLE, 1, &fill), name);
        } else if (shape.Type == NC_INT &&
                   nc_inq_att(out.Id, var, "_FillValue", nullptr, nullptr)) {
            const int fill = NC_FILL_INT;
            Check(nc_put_att_int(out.Id, var, "_FillValue", NC_INT, 1, &fill), name);
        }
        outVar[name] = var;
    }
    Check(nc_enddef(out.Id), partial.string());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const EnsembleCase& c = cases[i];
        const std::size_t at[1] = {i};
        const std::size_t one[1] = {1};
        auto putString = [&](int var, const std::string& value) {
            const char* p = value.c_str();
            Check(nc_put_vara_string(out.Id, var, at, one, &p), "case values");
        };
        putString(nameVar, c.Name);
        putString(statusVar, c.Status);
        putString(detailVar, c.Detail);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (numeric[k]) {
                const double value = *ParseDecimalReal(c.Values[k]);
                Check(nc_put_vara_double(out.Id, columnVars[k], at, one, &value), columns[k]);
            } else {
                putString(columnVars[k], c.Values[k]);
            }
        }
        if (c.NetcdfFile.empty()) {
            continue;
        }
        NcHandle in;
        Check(nc_open(c.NetcdfFile.c_str(), NC_NOWRITE, &in.Id), c.NetcdfFile.string());
        for (const auto& [name, var] : outVar) {
            int inVar = 0;
            if (nc_inq_varid(in.Id, name.c_str(), &inVar) != NC_NOERR) {
                continue;
            }
            int ndims = 0;
            int dimIds[NC_MAX_VAR_DIMS];
            nc_type type = NC_NAT;
            Check(nc_inq_var(in.Id, inVar, nullptr, &type, &ndims, dimIds, nullptr), name);
            std::vector<std::size_t> start = {i};
            std::vector<std::size_t> count = {1};
            std::size_t elements = 1;
            for (int d = 0; d < ndims; ++d) {
                std::size_t length = 0;
                Check(nc_inq_dimlen(in.Id, dimIds[d], &length), name);
                start.push_back(0);
                count.push_back(length);
                elements *= length;
            }
            if (elements == 0) {
                continue;
            }
            const std::string where = c.NetcdfFile.string() + " " + name;
            if (type == NC_STRING) {
                std::vector<char*> values(elements);
                Check(nc_get_var_string(in.Id, inVar, values.data()), where);
                const int status = nc_put_vara_string(out.Id, var, start.data(), count.data(),
                                                      const_cast<const char**>(values.data()));
                nc_free_string(elements, values.data());
                Check(status, where);
            } else {
                std::vector<unsigned char> values(elements * ElementSize(type));
                Check(nc_get_var(in.Id, inVar, values.data()), where);
                Check(nc_put_vara(out.Id, var, start.data(), count.data(), values.data()), where);
            }
        }
    }
    const int status = nc_close(out.Id);
    out.Id = -1;
    Check(status, partial.string());
    fs::rename(partial, file);
    partialGuard.Keep = true;
}

} // namespace quolantor::sweep
