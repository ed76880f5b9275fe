/*
 * Writes a finished comparison as one NetCDF-4 file. WritePlotData defines the four dimensions,
 * strings the values of all quantities together into flat arrays, and stores those with the bins,
 * the class limits and the names. PlotFile holds the handle and turns each failed NetCDF call on
 * the way into a MeasurementError. The final Close is part of the writing, because it is where a
 * failure to finish the file gets reported.
 */
#include "measured/plot_data.h"

#include <netcdf.h>

namespace quolantor::measured {

namespace {

class PlotFile {
  public:
    // NC_CLOBBER replaces an existing file of that name. NC_NETCDF4 matters for Put and Text: that
    // format lets definitions and data alternate without explicit switches of define mode.
    explicit PlotFile(const std::string& path) : path_(path) {
        Check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_));
    }
    // Acts only when an exception skipped Close. The status is dropped here, because throwing from
    // a destructor during unwinding would end the program.
    ~PlotFile() {
        if (id_ >= 0) {
            nc_close(id_);
        }
    }
    PlotFile(const PlotFile&) = delete;
    PlotFile& operator=(const PlotFile&) = delete;

    int Dim(const char* name, std::size_t length) {
        int dim = -1;
        Check(nc_def_dim(id_, name, length, &dim));
        return dim;
    }
    // The last entry of dims varies fastest. v must hold as many values as the product of the
    // dimension lengths, since the library reads that many from the pointer.
    void Put(const char* name, std::vector<int> dims, const std::vector<double>& v) {
        int var = -1;
        Check(nc_def_var(id_, name, NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var));
        Check(nc_put_var_double(id_, var, v.data()));
    }
    void Text(const char* name, const std::string& text) {
        Check(nc_put_att_text(id_, NC_GLOBAL, name, text.size(), text.c_str()));
    }
    void Close() {
        const int status = nc_close(id_);
        // Cleared before the check, so that when Check throws the destructor does not close the
        // same id again.
        id_ = -1;
        Check(status);
    }

  private:
    void Check(int status) const {
        if (status != NC_NOERR) {
            throw MeasurementError(path_ + ": cannot be written: " + nc_strerror(status));
        }
    }
    std::string path_;
    int id_ = -1;
};

// Gives "a,b" for the names a and b, and an empty text for an empty list.
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ",") + n;
    }
    return text;
}

} // namespace

void WritePlotData(const std::string& path, const Comparison& c, const Measurement& m,
                   const std::vector<SizeClass>& classes, const std::string& runName) {
    PlotFile nc(path);
    const std::size_t nt = c.Hours.size();
    const std::size_t nb = m.Bins.Count();
    const int dq = nc.Dim("quantity", c.Quantities.size());
    const int dt = nc.Dim("time", nt);
    const int db = nc.Dim("bin", nb);
    const int dc = nc.Dim("size_class", classes.size());
    nc.Put("hours", {dt}, c.Hours);
    nc.Put("bin_centre", {db}, m.Bins.Centre);
    nc.Put("bin_lo", {db}, m.Bins.Lo);
    nc.Put("bin_hi", {db}, m.Bins.Hi);
    std::vector<double> measured, model, classMeasured, classModel, lo, hi;
    std::vector<std::string> quantityNames, classNames;
    // Each quantity adds a whole block, so the quantity becomes the slowest index:
    // [quantity][time][bin] for the spectra and [quantity][class][time] for the classes. Names are
    // collected in the same loop, which keeps the list in step with the blocks. Each quantity must
    // have an entry in ClassMeasured and ClassModel for every class.
    for (const QuantityComparison& q : c.Quantities) {
        quantityNames.emplace_back(QuantityName(q.What));
        measured.insert(measured.end(), q.Measured.begin(), q.Measured.end());
        model.insert(model.end(), q.Model.begin(), q.Model.end());
        for (std::size_t k = 0; k < classes.size(); ++k) {
            classMeasured.insert(classMeasured.end(), q.ClassMeasured[k].begin(),
                                 q.ClassMeasured[k].end());
            classModel.insert(classModel.end(), q.ClassModel[k].begin(), q.ClassModel[k].end());
        }
    }
    for (const SizeClass& k : classes) {
        classNames.push_back(k.Name);
        lo.push_back(k.LoNm);
        hi.push_back(k.HiNm);
    }
    nc.Put("measured", {dq, dt, db}, measured);
    nc.Put("model", {dq, dt, db}, model);
    nc.Put("class_measured", {dq, dc, dt}, classMeasured);
    nc.Put("class_model", {dq, dc, dt}, classModel);
    nc.Put("class_lo", {dc}, lo);
    nc.Put("class_hi", {dc}, hi);
    nc.Text("quantities", Joined(quantityNames));
    nc.Text("size_classes", Joined(classNames));
    nc.Text("run", runName);
    nc.Text("measurement", m.File);
    // Closed by hand rather than left to the destructor, which would hide a failure to finish the
    // file.
    nc.Close();
}

} // namespace quolantor::measured
