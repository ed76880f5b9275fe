// The one wrapper of the NetCDF C library in the program: checked calls that create, write and
// read NetCDF-4 files, or record the same definitions and values into memory.
#pragma once

#include "input/failures.h"
#include "results/dataset_record.h"
#include "results/netcdf_deflate.h"
#include "results/run_record.h"

#include <netcdf.h>
#include <netcdf_mem.h>
#include <pthread.h> // pthread_sigmask
#include <stdlib.h>  // mkdtemp

#include <csignal>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quolantor {

// Thin checked calls of the NetCDF C library, shared by the writer of a run's file and the
// ensemble of a sweep; a failure is a Fault naming the file and what was written or read.
class NcFile {
  public:
    static constexpr float FloatFill = NC_FILL_FLOAT;
    static constexpr double DoubleFill = NC_FILL_DOUBLE;
    static constexpr int DeflateLevel = 1; // fast, and most of a distribution is zeros
    static_assert(DeflateLevel == ChunkDeflater::Level);
    static constexpr std::size_t InitialImageBytes = std::size_t{1} << 20; // grows as needed

    enum class Access { Create, Read };

    // A new NetCDF-4 file (replacing one of that name), or an existing file opened to read.
    NcFile(const std::filesystem::path& file, std::string name, Access access = Access::Create)
        : name_(std::move(name)), verb_(access == Access::Create ? "write" : "read") {
        Check(access == Access::Create ? nc_create(file.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_)
                                       : nc_open(file.c_str(), NC_NOWRITE, &id_),
              access == Access::Create ? "create" : "open");
    }
    // A new NetCDF-4 file built in memory, handed over whole by CloseToImage: the library
    // never writes into the result folder, so that the caller writes it like any other file
    // (created exclusively, a full disk a plain error), and a failure leaves no half-written file
    // open inside the library.
    //
    // The image grows from an empty file that the library made on disk, in a folder of this
    // process's own: a file created in memory from nothing has a root group that does not
    // track the order its members were made in, and the library then opens it to read only,
    // so that a user could not add an attribute to it in place. Where no such folder can be
    // made, the image is created in memory from nothing.
    explicit NcFile(std::string name) : name_(std::move(name)), verb_("write"), inMemory_(true) {
        if (NC_memio seed = EmptyFileImage(); seed.memory != nullptr) {
            const int opened = nc_open_memio(name_.c_str(), NC_WRITE, &seed, &id_);
            if (opened == NC_NOERR && nc_redef(id_) == NC_NOERR) {
                return;
            }
            if (opened == NC_NOERR) {
                nc_abort(id_);
            } // a failed open may have taken the seed's memory over: it is not freed twice
            id_ = -1;
        }
        Check(nc_create_mem(name_.c_str(), NC_NETCDF4, InitialImageBytes, &id_), "create");
    }
    // The same calls recorded into memory instead of a file.
    explicit NcFile(DatasetRecord& memory) : name_("the run's dataset"), memory_(&memory) {}
    ~NcFile() {
        if (id_ >= 0) {
            // Only after a failure; a file on disk is removed by its owner.
            inMemory_ ? nc_abort(id_) : nc_close(id_);
        }
    }
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;

    void Close() {
        if (memory_ != nullptr) {
            return;
        }
        const int status = nc_close(id_);
        id_ = -1;
        Check(status, "close");
    }

    // The bytes of a file built in memory, held by the library's buffer; the handle is
    // closed.
    struct Image {
        std::unique_ptr<void, decltype(&std::free)> Memory{nullptr, &std::free};
        std::size_t Size = 0;
        std::string_view Bytes() const { return {static_cast<const char*>(Memory.get()), Size}; }
    };
    Image CloseToImage() {
        NC_memio memory{};
        const int status = nc_close_memio(id_, &memory);
        id_ = -1;
        Image image;
        image.Memory.reset(memory.memory);
        image.Size = memory.size;
        Check(status, "close");
        return image;
    }

    int Dim(const char* name, std::size_t length) {
        if (memory_ != nullptr) {
            memory_->Dimensions.push_back({name, length});
            return static_cast<int>(memory_->Dimensions.size()) - 1;
        }
        int dim = 0;
        Check(nc_def_dim(id_, name, length, &dim), name);
        return dim;
    }

    // A variable with its units and long name (and a standard name where one fits).
    int Var(const char* name, nc_type type, std::initializer_list<int> dims, const char* units,
            const std::string& longName, const char* standardName = nullptr) {
        return Var(name, type, std::vector<int>(dims), units, longName, standardName);
    }
    int Var(const char* name, nc_type type, const std::vector<int>& d, const char* units,
            const std::string& longName, const char* standardName = nullptr) {
        int var = 0;
        if (memory_ != nullptr) {
            DatasetRecord::Variable v;
            v.Name = name;
            v.Kind = RecordType(type);
            v.Dimensions = d;
            memory_->Variables.push_back(std::move(v));
            var = static_cast<int>(memory_->Variables.size()) - 1;
        } else {
            Check(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &var), name);
            if (d.size() >= 2 && type != NC_STRING) {
                Check(nc_def_var_deflate(id_, var, 1, 1, DeflateLevel), name);
            }
        }
        if (units != nullptr) {
            Text(var, "units", units);
        }
        Text(var, "long_name", longName);
        if (standardName != nullptr) {
            Text(var, "standard_name", standardName);
        }
        return var;
    }

    void Text(int var, const char* name, const std::string& value) {
        const std::string text = AsUtf8(value);
        if (memory_ != nullptr) {
            Attributes(var).push_back({name, text});
            return;
        }
        Check(nc_put_att_text(id_, var, name, text.size(), text.c_str()), name);
    }
    void Double(int var, const char* name, double value) {
        if (memory_ != nullptr) {
            Attributes(var).push_back({name, value});
            return;
        }
        Check(nc_put_att_double(id_, var, name, NC_DOUBLE, 1, &value), name);
    }
    void Int(int var, const char* name, int value) {
        if (memory_ != nullptr) {
            Attributes(var).push_back({name, value});
            return;
        }
        Check(nc_put_att_int(id_, var, name, NC_INT, 1, &value), name);
    }
    void FillFloat(int var) {
        if (memory_ != nullptr) {
            Attributes(var).push_back({"_FillValue", FloatFill});
            memory_->Variables[static_cast<std::size_t>(var)].HasFill = true;
            return;
        }
        Check(nc_def_var_fill(id_, var, 0, &FloatFill), "_FillValue");
    }
    void FillDouble(int var) {
        if (memory_ != nullptr) {
            Attributes(var).push_back({"_FillValue", DoubleFill});
            memory_->Variables[static_cast<std::size_t>(var)].HasFill = true;
            return;
        }
        Check(nc_def_var_fill(id_, var, 0, &DoubleFill), "_FillValue");
    }

    void Put(int var, const std::vector<double>& v) {
        if (memory_ != nullptr) {
            Recorded(var).Doubles.assign(v.begin(), v.end());
            return;
        }
        Check(nc_put_var_double(id_, var, v.data()), "values");
    }
    void Put(int var, const std::vector<float>& v) {
        if (memory_ != nullptr) {
            Recorded(var).Floats.assign(v.begin(), v.end());
            return;
        }
        Check(nc_put_var_float(id_, var, v.data()), "values");
    }
    void Put(int var, const std::vector<int>& v) {
        if (memory_ != nullptr) {
            Recorded(var).Ints.assign(v.begin(), v.end());
            return;
        }
        Check(nc_put_var_int(id_, var, v.data()), "values");
    }
    // The values of a large variable, filled in an array of the record's kind: written to the
    // file, the array kept for the next variable's values; or recorded into memory without a
    // copy, the array then empty, so that the next variable's values go into new memory.
    void Hand(int var, DatasetRecord::Array<float>& v) {
        if (memory_ != nullptr) {
            Recorded(var).Floats = std::exchange(v, {});
            return;
        }
        Check(nc_put_var_float(id_, var, v.data()), "values");
    }
    void Put(int var, const std::vector<std::string>& v) {
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
        texts.reserve(v.size());
        pointers.reserve(v.size());
        for (const std::string& s : v) {
            texts.push_back(AsUtf8(s));
            pointers.push_back(texts.back().c_str());
        }
        if (memory_ != nullptr) {
            memory_->Variables[static_cast<std::size_t>(var)].Texts = std::move(texts);
            return;
        }
        Check(nc_put_var_string(id_, var, pointers.data()), "texts");
    }

    // The values of a block of a variable (start and count along each of its dimensions), of
    // the variable's own type.
    void PutBlock(int var, const std::vector<std::size_t>& start,
                  const std::vector<std::size_t>& count, const void* values) {
        Check(nc_put_vara(id_, var, start.data(), count.data(), values), "values");
    }
    void PutBlock(int var, const std::vector<std::size_t>& start,
                  const std::vector<std::size_t>& count, const std::vector<std::string>& texts) {
        std::vector<const char*> pointers;
        for (const std::string& s : texts) {
            pointers.push_back(s.c_str());
        }
        Check(nc_put_vara_string(id_, var, start.data(), count.data(), pointers.data()), "texts");
    }
    void EndDefinitions() { Check(nc_enddef(id_), "definitions"); }

    // A file whose large variables deflater compresses on other threads while the file is
    // written (nothing for a dataset in memory).
    void CompressAheadWith(ChunkDeflater& deflater) {
        if (memory_ == nullptr) {
            deflater_ = &deflater;
        }
    }
    // The threads a deflater prepares chunks with, 0 when none does.
    int AheadThreads() const {
        return deflater_ != nullptr && deflater_->Threads() > 1 ? deflater_->Threads() : 0;
    }
    // The values of a deflated variable of rows x columns that will be Put later, handed over
    // before any of them is written, so that their compression starts now.
    void Ahead(const std::shared_ptr<const std::vector<float>>& values, std::size_t rows,
               std::size_t columns) {
        if (deflater_ == nullptr || values->size() != rows * columns) {
            return;
        }
        if (aheadShape_ != std::make_pair(rows, columns)) {
            aheadShape_ = {rows, columns};
            aheadChunks_ = DefaultChunks(NC_FLOAT, rows, columns);
        }
        const std::vector<std::size_t>& chunks = aheadChunks_;
        if (chunks.size() == 2) {
            deflater_->Prepare(std::shared_ptr<const void>(values, values->data()), &FloatFill,
                               sizeof(float), rows, columns, chunks[0], chunks[1]);
        }
    }

    // Reading an opened file.
    struct VariableShape {
        std::string Name;
        nc_type Type = NC_NAT;
        std::vector<std::string> Dimensions;
        std::vector<std::size_t> Lengths;
    };
    std::vector<std::pair<std::string, std::size_t>> Dimensions() const {
        int count = 0;
        Check(nc_inq_ndims(id_, &count), "dimensions");
        std::vector<std::pair<std::string, std::size_t>> dims;
        for (int d = 0; d < count; ++d) {
            char name[NC_MAX_NAME + 1];
            std::size_t length = 0;
            Check(nc_inq_dim(id_, d, name, &length), "dimensions");
            dims.emplace_back(name, length);
        }
        return dims;
    }
    std::vector<VariableShape> Variables() const {
        int count = 0;
        Check(nc_inq_nvars(id_, &count), "variables");
        std::vector<VariableShape> vars;
        for (int v = 0; v < count; ++v) {
            vars.push_back(Shape(v));
        }
        return vars;
    }
    // The id of a variable, or -1 when the file has none of that name.
    int FindVar(const std::string& name) const {
        int var = 0;
        return nc_inq_varid(id_, name.c_str(), &var) == NC_NOERR ? var : -1;
    }
    VariableShape Shape(int var) const {
        VariableShape shape;
        char name[NC_MAX_NAME + 1];
        int ndims = 0;
        int dims[NC_MAX_VAR_DIMS];
        Check(nc_inq_var(id_, var, name, &shape.Type, &ndims, dims, nullptr), "variables");
        shape.Name = name;
        for (int d = 0; d < ndims; ++d) {
            char dimName[NC_MAX_NAME + 1];
            std::size_t length = 0;
            Check(nc_inq_dim(id_, dims[d], dimName, &length), shape.Name);
            shape.Dimensions.emplace_back(dimName);
            shape.Lengths.push_back(length);
        }
        return shape;
    }
    std::vector<double> ReadDoubles(int var, std::size_t elements) const {
        std::vector<double> values(elements);
        Check(nc_get_var_double(id_, var, values.data()), "values");
        return values;
    }
    // The values of a numeric variable as bytes of its own type.
    std::vector<unsigned char> ReadBytes(int var, std::size_t elements, std::size_t size) const {
        std::vector<unsigned char> values(elements * size);
        Check(nc_get_var(id_, var, values.data()), "values");
        return values;
    }
    std::vector<std::string> ReadTexts(int var, std::size_t elements) const {
        std::vector<char*> values(elements);
        Check(nc_get_var_string(id_, var, values.data()), "texts");
        std::vector<std::string> texts(values.begin(), values.end());
        nc_free_string(elements, values.data());
        return texts;
    }
    // Every attribute of var (NC_GLOBAL for the file's own), copied to var of another file.
    void CopyAttributes(int var, NcFile& to, int toVar) const {
        int count = 0;
        Check(var == NC_GLOBAL ? nc_inq_natts(id_, &count) : nc_inq_varnatts(id_, var, &count),
              "attributes");
        for (int a = 0; a < count; ++a) {
            char att[NC_MAX_NAME + 1];
            Check(nc_inq_attname(id_, var, a, att), "attributes");
            to.Check(nc_copy_att(id_, var, att, to.id_, toVar), att);
        }
    }
    // A text attribute of var, empty when it has none.
    std::string TextAttribute(int var, const char* name) const {
        std::size_t length = 0;
        nc_type type = NC_NAT;
        if (nc_inq_att(id_, var, name, &type, &length) != NC_NOERR || type != NC_CHAR) {
            return std::string();
        }
        std::string text(length, '\0');
        Check(nc_get_att_text(id_, var, name, text.data()), name);
        return text;
    }
    bool HasAttribute(int var, const char* name) const {
        return nc_inq_att(id_, var, name, nullptr, nullptr) == NC_NOERR;
    }

    const std::string& Name() const { return name_; }
    int Id() const { return id_; } // for the calls the wrapper does not hold

    void Check(int status, const std::string& what) const {
        if (status != NC_NOERR) {
            throw Fault("cannot " + verb_ + " " + name_ + ": " + nc_strerror(status) + " (" + what +
                        ")");
        }
    }

  private:
    // The signals that end a program while it writes its files wait on this thread while it
    // holds them: a signal taken meanwhile is handled once they are let go.
    class EndingSignalsHeld {
      public:
        EndingSignalsHeld() {
            sigset_t ending;
            sigemptyset(&ending);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                sigaddset(&ending, signal);
            }
            pthread_sigmask(SIG_BLOCK, &ending, &before_);
        }
        ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
        EndingSignalsHeld(const EndingSignalsHeld&) = delete;
        EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

      private:
        sigset_t before_{};
    };

    // The bytes of an empty NetCDF-4 file as the library creates one on disk, in a new folder
    // only this process may enter (nothing can be planted in it); {} where that fails. The
    // folder lives a millisecond; an interrupt handled in it would end the program with the
    // folder left behind, so the ending signals wait until it is removed.
    static NC_memio EmptyFileImage() {
        const EndingSignalsHeld held;
        std::error_code ignored;
        std::string folder = (std::filesystem::temp_directory_path(ignored) / "quolantor-XXXXXX");
        if (ignored || mkdtemp(folder.data()) == nullptr) {
            return {};
        }
        const std::string file = folder + "/empty.nc";
        NC_memio image{};
        int id = -1;
        if (nc_create(file.c_str(), NC_NETCDF4 | NC_NOCLOBBER, &id) == NC_NOERR &&
            nc_close(id) == NC_NOERR) {
            std::string bytes;
            if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
                char block[4096];
                std::size_t n = 0;
                while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
                    bytes.append(block, n);
                }
                if (std::ferror(f) == 0 && !bytes.empty()) {
                    image.memory = std::malloc(bytes.size()); // the library takes it over
                    if (image.memory != nullptr) {
                        std::memcpy(image.memory, bytes.data(), bytes.size());
                        image.size = bytes.size();
                    }
                }
                std::fclose(f);
            }
        }
        std::filesystem::remove_all(folder, ignored);
        return image;
    }

    // The chunk lengths NetCDF gives a deflated variable of rows x columns, read from one
    // defined alike in a scratch file in memory that is never written; empty when unknown.
    static std::vector<std::size_t> DefaultChunks(nc_type type, std::size_t rows,
                                                  std::size_t columns) {
        int id = -1;
        if (nc_create_mem("chunks", NC_NETCDF4, 4096, &id) != NC_NOERR) {
            return {};
        }
        int dims[2] = {0, 0};
        int var = 0;
        int storage = 0;
        std::vector<std::size_t> chunks(2);
        const bool known = nc_def_dim(id, "rows", rows, &dims[0]) == NC_NOERR &&
                           nc_def_dim(id, "columns", columns, &dims[1]) == NC_NOERR &&
                           nc_def_var(id, "v", type, 2, dims, &var) == NC_NOERR &&
                           nc_def_var_deflate(id, var, 1, 1, DeflateLevel) == NC_NOERR &&
                           nc_inq_var_chunking(id, var, &storage, chunks.data()) == NC_NOERR &&
                           storage == NC_CHUNKED;
        nc_abort(id);
        return known ? chunks : std::vector<std::size_t>();
    }

    static DatasetRecord::Type RecordType(nc_type type) {
        switch (type) {
        case NC_FLOAT:
            return DatasetRecord::Type::Float;
        case NC_INT:
            return DatasetRecord::Type::Int;
        case NC_STRING:
            return DatasetRecord::Type::String;
        default:
            return DatasetRecord::Type::Double;
        }
    }

    DatasetRecord::Variable& Recorded(int var) {
        return memory_->Variables[static_cast<std::size_t>(var)];
    }

    std::vector<DatasetRecord::Attribute>& Attributes(int var) {
        return var == NC_GLOBAL ? memory_->Globals
                                : memory_->Variables[static_cast<std::size_t>(var)].Attributes;
    }

    std::string name_;
    std::string verb_ = "write";
    int id_ = -1;
    DatasetRecord* memory_ = nullptr;
    bool inMemory_ = false; // a file image in memory (nc_create_mem)
    ChunkDeflater* deflater_ = nullptr;
    std::pair<std::size_t, std::size_t> aheadShape_; // of the last Ahead, and its chunks
    std::vector<std::size_t> aheadChunks_;
};

} // namespace quolantor
