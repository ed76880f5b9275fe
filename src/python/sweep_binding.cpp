// quolantor.sweep on a pool of threads: every case runs as quolantor.run runs it, the worker
// threads each taking the next case not yet started, with the interpreter's lock released
// once for the whole sweep; then the cases' datasets are put together along the case
// dimension into arrays that NumPy takes over, without an array of NumPy objects per case.
#include "sweep_binding.h"

#include "in_memory_run.h"
#include "module_objects.h"

#include "input/control_edit.h"
#include "results/netcdf_deflate.h"
#include "simulation/parallel.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace quolantor {
namespace {

using Variable = DatasetRecord::Variable;
using Type = DatasetRecord::Type;

struct CaseRun {
    Outcome Told;
    RunProducts Products;
};

// A variable of the ensemble: the first done case that holds it gives its dimensions,
// attributes and type; each case's own values (or none) go into its row along the cases.
struct EnsembleVariable {
    std::string Name;
    const Variable* First = nullptr;
    std::vector<std::string> Dims;
    std::vector<const Variable*> ByCase;               // null where a case does not hold it
    std::vector<std::vector<std::size_t>> CaseExtents; // the lengths of its axes in each case
    std::size_t FirstCase = 0;                         // the case of First
    std::size_t Holders = 0;                           // the done cases that hold it
    bool Shared = false;                               // an axis every done case has alike
    std::vector<std::size_t> Extents;                  // the longest of each axis over the cases
    std::optional<double> Fill;                        // the _FillValue a reader masks
};

std::size_t Count(const Variable& v) {
    switch (v.Kind) {
    case Type::Double:
        return v.Doubles.size();
    case Type::Float:
        return v.Floats.size();
    case Type::Int:
        return v.Ints.size();
    case Type::String:
        return v.Texts.size();
    }
    return 0;
}

double NumberAt(const Variable& v, std::size_t i) {
    switch (v.Kind) {
    case Type::Double:
        return v.Doubles[i];
    case Type::Float:
        return v.Floats[i];
    case Type::Int:
        return v.Ints[i];
    case Type::String:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Equal values, element by element (a NaN equals nothing, as NumPy compares).
bool SameValues(const Variable& a, const Variable& b) {
    const std::size_t n = Count(a);
    if (Count(b) != n || (a.Kind == Type::String) != (b.Kind == Type::String)) {
        return false;
    }
    if (a.Kind == Type::String) {
        return a.Texts == b.Texts;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!(NumberAt(a, i) == NumberAt(b, i))) {
            return false;
        }
    }
    return true;
}

std::optional<double> FillOf(const Variable& v) {
    for (const DatasetRecord::Attribute& a : v.Attributes) {
        if (a.Name == "_FillValue") {
            return std::visit(
                [](const auto& x) -> std::optional<double> {
                    if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
                        return std::nullopt; // a text compares equal to no number
                    } else {
                        return static_cast<double>(x);
                    }
                },
                a.Content);
        }
    }
    return std::nullopt;
}

// The variables of the ensemble in the order the cases' datasets first name them, laid out
// case by case in the order of the cases while the sweep runs: a case is added as soon as it
// and every case before it are done, by whichever worker finds it so, and the last ones once
// the last case is done.
class EnsembleLayout {
  public:
    explicit EnsembleLayout(std::size_t cases) : finished_(cases) {}

    // Case c is finished (done or not) and `cases[c]` is no longer written: the cases from the
    // first one not yet added up to the next unfinished one are added, unless another worker
    // is adding them, which then also adds these.
    void Finished(std::size_t c, const std::vector<CaseRun>& cases) {
        finished_[c].store(true);
        for (;;) {
            {
                const std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
                if (!hold.owns_lock()) {
                    return; // its holder looks again once it lets go
                }
                AddFinished(cases);
            }
            // A case finished while the lock was held by this worker is added by it now.
            const std::size_t next = next_.load();
            if (next >= cases.size() || !finished_[next].load()) {
                return;
            }
        }
    }

    // Once every case is finished: the cases not yet added, the longest of each axis, and
    // which axes every done case has alike.
    std::vector<EnsembleVariable> Take(const std::vector<CaseRun>& cases) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            AddFinished(cases); // after a lock that was not taken though it was free
        }
        for (EnsembleVariable& e : out_) {
            for (const std::string& d : e.Dims) {
                e.Extents.push_back(longest_[dimension_.at(d)]);
            }
            e.Shared = e.Shared && e.Holders == done_;
        }
        return std::move(out_);
    }

  private:
    void AddFinished(const std::vector<CaseRun>& cases) {
        std::size_t next = next_.load();
        for (; next < cases.size() && finished_[next].load(); ++next) {
            if (cases[next].Told.Result == Outcome::Kind::Done) {
                Add(next, cases[next].Products.Dataset);
            }
        }
        next_.store(next);
    }

    void Add(std::size_t i, const DatasetRecord& record) {
        ++done_;
        slot_.clear();
        for (const DatasetRecord::Dimension& dim : record.Dimensions) {
            const auto [at, added] = dimension_.try_emplace(dim.Name, longest_.size());
            if (added) {
                longest_.push_back(0);
            }
            slot_.push_back(at->second);
        }
        for (std::size_t k = 0; k < record.Variables.size(); ++k) {
            const Variable& v = record.Variables[k];
            std::size_t at = k; // the cases' datasets mostly name their variables in one order
            if (k >= out_.size() || out_[k].Name != v.Name) {
                const auto [found, added] = index_.try_emplace(v.Name, out_.size());
                at = found->second;
                if (added) {
                    EnsembleVariable e;
                    e.Name = v.Name;
                    e.First = &v;
                    e.FirstCase = i;
                    for (const int d : v.Dimensions) {
                        e.Dims.push_back(record.Dimensions[static_cast<std::size_t>(d)].Name);
                    }
                    e.ByCase.assign(finished_.size(), nullptr);
                    e.CaseExtents.resize(finished_.size());
                    e.Fill = FillOf(v);
                    e.Shared = e.Dims.size() == 1 && e.Dims[0] == e.Name;
                    out_.push_back(std::move(e));
                }
            }
            EnsembleVariable& e = out_[at];
            e.ByCase[i] = &v;
            ++e.Holders;
            e.CaseExtents[i].clear();
            for (const int d : v.Dimensions) {
                const std::size_t length = record.Dimensions[static_cast<std::size_t>(d)].Length;
                e.CaseExtents[i].push_back(length);
                std::size_t& n = longest_[slot_[static_cast<std::size_t>(d)]];
                n = std::max(n, length);
            }
            if (e.Shared && e.First != &v) {
                e.Shared =
                    e.CaseExtents[i] == e.CaseExtents[e.FirstCase] && SameValues(v, *e.First);
            }
        }
    }

    std::vector<std::atomic<bool>> finished_;
    std::atomic<std::size_t> next_{0}; // the first case not yet added
    std::mutex lock_;                  // held while cases are added
    std::vector<EnsembleVariable> out_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<std::string, std::size_t> dimension_; // name -> its slot in longest_
    std::vector<std::size_t> longest_;
    std::vector<std::size_t> slot_; // of each dimension of a case's dataset
    std::size_t done_ = 0;          // the done cases added
};

template <typename T> T Masked(T value, T fill, bool masked) {
    return masked && value == fill ? std::numeric_limits<T>::quiet_NaN() : value;
}

// The values of one case laid out by its own axes into the corner of its block among the
// longest axes, NaN where it has none and where it holds the fill value. `block` holds the
// case's values alone (its own axes are the longest) or is NaN beforehand.
template <typename T, typename S>
void CopyCorner(const S* from, const std::vector<std::size_t>& own,
                const std::vector<std::size_t>& extents, std::optional<double> fill, T* block) {
    const bool masked = fill.has_value();
    const T fillValue = masked ? static_cast<T>(*fill) : T{};
    const std::size_t rank = own.size();
    const std::size_t last = rank == 0 ? 1 : own[rank - 1];
    const std::size_t lastLongest = rank == 0 ? 1 : extents[rank - 1];
    std::size_t rows = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d) {
        rows *= own[d];
    }
    std::vector<std::size_t> at(rank > 0 ? rank - 1 : 0, 0); // the outer index within the case
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t target = 0;
        for (std::size_t d = 0; d < at.size(); ++d) {
            target = target * extents[d] + at[d];
        }
        T* to = block + target * lastLongest;
        const S* row = from + r * last;
        for (std::size_t k = 0; k < last; ++k) {
            to[k] = Masked(static_cast<T>(row[k]), fillValue, masked);
        }
        for (std::size_t d = at.size(); d-- > 0;) {
            if (++at[d] < own[d]) {
                break;
            }
            at[d] = 0;
        }
    }
}

std::size_t BlockOf(const std::vector<std::size_t>& extents) {
    std::size_t block = 1;
    for (const std::size_t n : extents) {
        block *= n;
    }
    return block;
}

// Case `row` of a stacked numeric variable from the case's own values.
template <typename T> void FillRow(const EnsembleVariable& e, std::size_t row, T* data) {
    const std::size_t block = BlockOf(e.Extents);
    T* out = data + row * block;
    const Variable* v = e.ByCase[row];
    if (v == nullptr || v->Kind == Type::String) {
        std::fill(out, out + block, std::numeric_limits<T>::quiet_NaN());
        return;
    }
    const std::vector<std::size_t>& own = e.CaseExtents[row];
    if (own != e.Extents) {
        std::fill(out, out + block, std::numeric_limits<T>::quiet_NaN());
    }
    switch (v->Kind) {
    case Type::Double:
        CopyCorner(v->Doubles.data(), own, e.Extents, e.Fill, out);
        break;
    case Type::Float:
        CopyCorner(v->Floats.data(), own, e.Extents, e.Fill, out);
        break;
    case Type::Int:
        CopyCorner(v->Ints.data(), own, e.Extents, e.Fill, out);
        break;
    case Type::String:
        break;
    }
}

// The stacked arrays of the numeric variables, filled while the sweep runs: the first case
// done gives their layout, and each case done that is laid out alike has its values copied
// into its row by the worker that ran it, as soon as it is done, while its values are still
// in that processor's cache and while the other workers compute; its own arrays are freed at
// once, for the next case's. A case laid out otherwise keeps its values for the stacking
// after the sweep, which also takes over these arrays where the sweep's layout is theirs.
class EarlyStack {
  public:
    struct Stack {
        std::size_t Index = 0; // of the variable in the first case's dataset
        std::string Name;
        Type Kind = Type::Double;
        std::vector<std::string> Dims;
        std::vector<std::size_t> Extents;
        std::optional<double> Fill;
        std::unique_ptr<DatasetRecord::Array<float>> Floats;   // Float variables
        std::unique_ptr<DatasetRecord::Array<double>> Doubles; // Double and Int variables
    };

    explicit EarlyStack(std::size_t cases) : placed_(cases, 0) {}

    // Case `row`, done: copied into the stacks and its arrays freed where it is laid out as
    // they are. Called by the worker of the case, once.
    void Place(std::size_t row, DatasetRecord& record) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!begun_) {
                begun_ = true;
                try {
                    LayOutFrom(record);
                } catch (const std::bad_alloc&) {
                    stacks_.clear(); // the stacking after the sweep does it all
                }
            }
        }
        if (stacks_.empty() || !Alike(record)) {
            return;
        }
        for (Stack& s : stacks_) {
            Variable& v = record.Variables[s.Index];
            if (s.Floats) {
                Copy(v, s, s.Floats->data() + row * BlockOf(s.Extents));
            } else {
                Copy(v, s, s.Doubles->data() + row * BlockOf(s.Extents));
            }
            v.Doubles = DatasetRecord::Array<double>(); // its memory, not only its length
            v.Floats = DatasetRecord::Array<float>();
            v.Ints = DatasetRecord::Array<int>();
        }
        placed_[row] = 1;
    }

    bool Placed(std::size_t row) const { return placed_[row] != 0; }
    // The stack of a variable of the ensemble, if it has one.
    Stack* Of(const std::string& name) {
        for (Stack& s : stacks_) {
            if (s.Name == name) {
                return &s;
            }
        }
        return nullptr;
    }

  private:
    static bool StacksVariable(const DatasetRecord& record, const Variable& v) {
        const bool axis =
            v.Dimensions.size() == 1 &&
            record.Dimensions[static_cast<std::size_t>(v.Dimensions[0])].Name == v.Name;
        return v.Kind != Type::String && !axis;
    }

    void LayOutFrom(const DatasetRecord& record) {
        const std::size_t cases = placed_.size();
        for (std::size_t k = 0; k < record.Variables.size(); ++k) {
            const Variable& v = record.Variables[k];
            if (!StacksVariable(record, v)) {
                continue;
            }
            Stack s;
            s.Index = k;
            s.Name = v.Name;
            s.Kind = v.Kind;
            for (const int d : v.Dimensions) {
                s.Dims.push_back(record.Dimensions[static_cast<std::size_t>(d)].Name);
                s.Extents.push_back(record.Dimensions[static_cast<std::size_t>(d)].Length);
            }
            s.Fill = FillOf(v);
            const std::size_t cells = cases * BlockOf(s.Extents);
            // Left unwritten (the workers' copies first touch its pages), on large pages: the
            // stacks of a few hundred cases are hundreds of megabytes.
            if (v.Kind == Type::Float) {
                s.Floats = std::make_unique<DatasetRecord::Array<float>>(cells);
                PreferLargePages(s.Floats->data(), cells * sizeof(float));
            } else {
                s.Doubles = std::make_unique<DatasetRecord::Array<double>>(cells);
                PreferLargePages(s.Doubles->data(), cells * sizeof(double));
            }
            stacks_.push_back(std::move(s));
        }
    }

    bool Alike(const DatasetRecord& record) const {
        for (const Stack& s : stacks_) {
            if (s.Index >= record.Variables.size()) {
                return false;
            }
            const Variable& v = record.Variables[s.Index];
            if (v.Name != s.Name || v.Kind != s.Kind || v.Dimensions.size() != s.Dims.size() ||
                Count(v) != BlockOf(s.Extents) || FillOf(v) != s.Fill) {
                return false;
            }
            for (std::size_t d = 0; d < s.Dims.size(); ++d) {
                const DatasetRecord::Dimension& dim =
                    record.Dimensions[static_cast<std::size_t>(v.Dimensions[d])];
                if (dim.Name != s.Dims[d] || dim.Length != s.Extents[d]) {
                    return false;
                }
            }
        }
        return true;
    }

    template <typename T> static void Copy(const Variable& v, const Stack& s, T* to) {
        switch (v.Kind) {
        case Type::Double:
            CopyCorner(v.Doubles.data(), s.Extents, s.Extents, s.Fill, to);
            break;
        case Type::Float:
            CopyCorner(v.Floats.data(), s.Extents, s.Extents, s.Fill, to);
            break;
        case Type::Int:
            CopyCorner(v.Ints.data(), s.Extents, s.Extents, s.Fill, to);
            break;
        case Type::String:
            break;
        }
    }

    std::mutex lock_;
    bool begun_ = false;
    std::vector<Stack> stacks_; // written once, under the lock, before any case is placed
    std::vector<char> placed_;  // each case's written by its own worker only
};

// Case `row` of a stacked numeric variable from its row of a stack filled while the sweep ran,
// whose layout the sweep's differs from.
template <typename T>
void FillRowFrom(const EarlyStack::Stack& stack, const EnsembleVariable& e, std::size_t row,
                 T* data) {
    const std::size_t block = BlockOf(e.Extents);
    T* out = data + row * block;
    const std::vector<std::size_t>& own = e.CaseExtents[row]; // the stack's: the case was placed
    if (own != e.Extents) {
        std::fill(out, out + block, std::numeric_limits<T>::quiet_NaN());
    }
    const std::size_t from = row * BlockOf(stack.Extents);
    if (stack.Floats != nullptr) {
        CopyCorner(stack.Floats->data() + from, own, e.Extents, e.Fill, out);
    } else {
        CopyCorner(stack.Doubles->data() + from, own, e.Extents, e.Fill, out);
    }
}

// A NumPy array over a stack that it then owns: no copy of the values.
template <typename T>
py::array OwnedStack(std::unique_ptr<DatasetRecord::Array<T>>& values,
                     const std::vector<py::ssize_t>& shape) {
    DatasetRecord::Array<T>* owned = values.get();
    const py::capsule free(owned, [](void* p) { delete static_cast<DatasetRecord::Array<T>*>(p); });
    values.release();
    return py::array_t<T>(shape, owned->data(), free);
}

py::tuple DimNames(const std::vector<std::string>& dims, bool alongCases) {
    py::list names;
    if (alongCases) {
        names.append("case");
    }
    for (const std::string& d : dims) {
        names.append(d);
    }
    return py::tuple(names);
}

std::vector<py::ssize_t> Shape(std::size_t cases, const std::vector<std::size_t>& extents) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(cases)};
    for (const std::size_t n : extents) {
        shape.push_back(static_cast<py::ssize_t>(n));
    }
    return shape;
}

// A case's own values as a NumPy array of their type (a shared axis: a few values).
py::array OwnValues(const Variable& v, const std::vector<std::size_t>& extents) {
    std::vector<py::ssize_t> shape;
    for (const std::size_t n : extents) {
        shape.push_back(static_cast<py::ssize_t>(n));
    }
    switch (v.Kind) {
    case Type::Double:
        return py::array_t<double>(shape, v.Doubles.data());
    case Type::Float:
        return py::array_t<float>(shape, v.Floats.data());
    case Type::Int:
        return py::array_t<int>(shape, v.Ints.data());
    case Type::String:
        break;
    }
    py::list texts;
    for (const std::string& t : v.Texts) {
        texts.append(py::str(t));
    }
    return py::module_::import("numpy")
        .attr("array")(texts, "object")
        .attr("reshape")(py::cast(shape));
}

// A stacked variable of texts: "" where a case has none.
py::array StackedTexts(const EnsembleVariable& e, std::size_t cases) {
    const std::vector<py::ssize_t> shape = Shape(cases, e.Extents);
    const py::module_ numpy = py::module_::import("numpy");
    py::array data = numpy.attr("full")(py::cast(shape), py::str(""), "object");
    auto** cells = static_cast<PyObject**>(data.mutable_data());
    std::size_t block = 1;
    for (const std::size_t n : e.Extents) {
        block *= n;
    }
    // A text that the case before holds in the same cell is the same object: most labels and
    // values are every case's.
    std::vector<const std::string*> before(block, nullptr);
    std::vector<PyObject*> beforeObject(block, nullptr); // held by the array's cell
    for (std::size_t row = 0; row < cases; ++row) {
        const Variable* v = e.ByCase[row];
        if (v == nullptr || v->Kind != Type::String) {
            continue;
        }
        const std::vector<std::size_t>& own = e.CaseExtents[row];
        for (std::size_t i = 0; i < v->Texts.size(); ++i) {
            // The cell of the case's i-th value among the longest axes.
            std::size_t rest = i;
            std::size_t target = 0;
            std::size_t stride = 1;
            for (std::size_t d = own.size(); d-- > 0;) {
                target += rest % own[d] * stride;
                rest /= own[d];
                stride *= e.Extents[d];
            }
            const std::string& t = v->Texts[i];
            PyObject* text = nullptr;
            if (before[target] != nullptr && *before[target] == t) {
                text = beforeObject[target];
                Py_INCREF(text);
            } else {
                text = PyUnicode_FromStringAndSize(t.data(), static_cast<py::ssize_t>(t.size()));
                if (text == nullptr) {
                    throw py::error_already_set();
                }
            }
            PyObject*& cell = cells[row * block + target];
            Py_XDECREF(cell);
            cell = text;
            before[target] = &t;
            beforeObject[target] = text;
        }
    }
    return data;
}

// The threads of one sweep, started together before its first case and kept to its end: they
// run the cases, copy the cases laid out otherwise into the stacked arrays and at last free the
// cases they ran, each in its own allocator's memory. Threads started one by one while the
// first ones already run wait on the system's memory map that those hold for their page faults,
// and frees from other threads wait on the locks of the threads' allocator arenas.
class Crew {
  public:
    // Up to `workers` threads, the calling one among them: fewer where the system starts no
    // more.
    explicit Crew(int workers) {
        threads_.reserve(static_cast<std::size_t>(std::max(workers, 1) - 1));
        for (int w = 1; w < workers; ++w) {
            try {
                threads_.emplace_back([this, w] { Serve(w); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
        {
            std::unique_lock<std::mutex> hold(lock_);
            done_.wait(hold, [this] { return pending_ == 0; }); // a body posted runs to its end
            quit_ = true;
            ++generation_;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    // body(worker) on every thread of the crew at once, the calling one as worker 0; returns
    // when every thread is done with it, rethrowing the first exception that a body threw.
    void Each(std::function<void(int)> body) {
        Post(std::move(body), false);
        Run(job_, 0);
        Wait();
    }

    // The crew's last body: body(worker) on every thread of the crew but the calling one,
    // which goes on meanwhile; the threads end after it (their exits too take time), and the
    // destructor waits for them.
    void Last(std::function<void(int)> body) { Post(std::move(body), true); }

  private:
    void Post(std::function<void(int)> body, bool last) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (last_) {
                throw std::logic_error("the crew's threads have ended");
            }
            job_ = std::move(body);
            pending_ = threads_.size();
            last_ = last;
            ++generation_;
        }
        wake_.notify_all();
    }

    // Until the threads are done with the body last posted; the first exception that it threw
    // is rethrown.
    void Wait() {
        {
            std::unique_lock<std::mutex> hold(lock_);
            done_.wait(hold, [this] { return pending_ == 0; });
        }
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
    }

    void Serve(int worker) {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return generation_ != seen; });
                seen = generation_;
                if (quit_) {
                    return;
                }
            }
            Run(job_, worker); // not changed before every thread is done with it
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (--pending_ == 0) {
                    done_.notify_one();
                }
                if (last_) {
                    return;
                }
            }
        }
    }

    void Run(const std::function<void(int)>& body, int worker) {
        try {
            body(worker);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(int)> job_;
    std::size_t generation_ = 0;
    std::size_t pending_ = 0;
    bool last_ = false; // the threads end after the body
    bool quit_ = false;
    std::exception_ptr failure_;
};

// Indices [0, count) shared among the threads of a crew, each taking the next not yet taken;
// after a body throws, no index starts any more.
class Tickets {
  public:
    explicit Tickets(std::size_t count) : count_(count) {}
    template <typename Body> void Serve(Body&& body) {
        for (std::size_t i = next_++; i < count_ && !stop_.load(); i = next_++) {
            try {
                body(i);
            } catch (...) {
                stop_ = true;
                throw;
            }
        }
    }

  private:
    std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    // The last sweep's cases and the worker of each; its crew, after them: its threads end
    // their freeing and are joined before these go.
    std::vector<CaseRun> cases_;
    std::vector<int> ranOn_;
    std::optional<Crew> crew_;
};

py::dict WithoutFill(py::dict attrs) {
    if (attrs.contains("_FillValue")) {
        PyDict_DelItemString(attrs.ptr(), "_FillValue");
    }
    return attrs;
}

// The ensemble's variables: (name, dims, values, attrs) each, in the order of the cases'
// datasets; an axis every done case shares keeps its name and its values, one that differs
// is case_<axis>(case, axis), every other variable gains the case dimension in front.
py::list Ensemble(const std::vector<CaseRun>& cases, const std::vector<EnsembleVariable>& layout,
                  Crew& crew, const AttributeObjects& attributes, EarlyStack& early) {
    const std::size_t n = cases.size();
    struct Numbers {
        const EnsembleVariable* Of;
        void* Data;
        bool Single;
        const EarlyStack::Stack* Placed; // the placed rows' stack, where Data is not it
        bool Adopted;                    // Data is the stack: its placed rows are filled
    };
    std::vector<Numbers> numbers;
    py::list out;
    for (const EnsembleVariable& e : layout) {
        const py::dict attrs = attributes(e.First->Attributes);
        if (e.Shared) {
            out.append(py::make_tuple(e.Name, DimNames(e.Dims, false),
                                      OwnValues(*e.First, e.Extents), attrs));
            continue;
        }
        const std::string name =
            e.Dims.size() == 1 && e.Dims[0] == e.Name ? "case_" + e.Name : e.Name;
        py::array data;
        const bool single = e.First->Kind == Type::Float;
        EarlyStack::Stack* stack = early.Of(e.Name);
        if (e.First->Kind == Type::String) {
            data = StackedTexts(e, n);
        } else if (stack != nullptr && stack->Extents == e.Extents &&
                   (stack->Floats != nullptr) == single) {
            // The placed rows are this array's; the other cases' rows are filled below.
            data = single ? OwnedStack(stack->Floats, Shape(n, e.Extents))
                          : OwnedStack(stack->Doubles, Shape(n, e.Extents));
            numbers.push_back({&e, data.mutable_data(), single, nullptr, true});
        } else {
            // every cell is filled below
            data = single ? py::array(py::array_t<float>(Shape(n, e.Extents)))
                          : py::array(py::array_t<double>(Shape(n, e.Extents)));
            numbers.push_back({&e, data.mutable_data(), single, stack, false});
        }
        out.append(py::make_tuple(name, DimNames(e.Dims, true), data, WithoutFill(attrs)));
    }
    // The (case, variable) blocks not yet in place, each on its own: the large copies side by
    // side on the crew.
    std::vector<std::pair<std::size_t, const Numbers*>> blocks;
    for (std::size_t row = 0; row < n; ++row) {
        for (const Numbers& v : numbers) {
            if (!(early.Placed(row) && v.Adopted)) {
                blocks.emplace_back(row, &v);
            }
        }
    }
    if (!blocks.empty()) {
        py::gil_scoped_release unlocked;
        Tickets tickets(blocks.size());
        crew.Each([&](int) {
            tickets.Serve([&](std::size_t b) {
                const auto [row, v] = blocks[b];
                if (early.Placed(row) && v->Placed != nullptr) {
                    if (v->Single) {
                        FillRowFrom(*v->Placed, *v->Of, row, static_cast<float*>(v->Data));
                    } else {
                        FillRowFrom(*v->Placed, *v->Of, row, static_cast<double*>(v->Data));
                    }
                } else if (v->Single) {
                    FillRow(*v->Of, row, static_cast<float*>(v->Data));
                } else {
                    FillRow(*v->Of, row, static_cast<double*>(v->Data));
                }
            });
        });
    }
    return out;
}

const char* KindWord(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::Done:
        return "done";
    case Outcome::Kind::Refused:
        return "refused";
    case Outcome::Kind::Failed:
        return "failed";
    case Outcome::Kind::Faulted:
    case Outcome::Kind::Stopped:
        break;
    }
    return "fault";
}

// One sweep, with its stop flag, for one call of quolantor.sweep.
class Sweeper {
  public:
    // The cases of `base` with their value texts ({line: text}, none: the base itself) on
    // `workers` threads, each case's computation on `threads` (0: as the program chooses).
    // {"cases": [(kind, message, code, warnings)], "variables": [...], "attrs": {...}}, kind
    // done, refused, failed (the evolution) or fault.
    py::dict Run(py::bytes base, const std::string& name, const std::string& folder,
                 const std::vector<std::map<int, std::string>>& values, int workers, int threads) {
        const std::string bytes = base;
        const ControlLayout layout = LayOutControlLines(bytes);
        for (const std::map<int, std::string>& v : values) {
            CheckValueTexts(layout, v);
        }
        Finish();
        // A sweep stopped or failed lets its cases and threads go at once.
        struct Abandon {
            Sweeper& Of;
            bool Returned = false;
            ~Abandon() {
                if (!Returned) {
                    Of.crew_.reset();
                    Of.cases_.clear();
                }
            }
        } abandon{*this};
        std::vector<CaseRun>& cases = cases_;
        std::vector<int>& ranOn = ranOn_;
        cases.resize(values.size());
        ranOn.assign(values.size(), 0);
        EarlyStack early(values.size());
        EnsembleLayout layOut(values.size());
        {
            py::gil_scoped_release unlocked;
            crew_.emplace(ThreadCount(workers, static_cast<int32_t>(values.size())));
            Tickets tickets(values.size());
            crew_->Each([&](int worker) {
                tickets.Serve([&](std::size_t c) {
                    if (stop_.load()) {
                        return; // a case not started stays so
                    }
                    ranOn[c] = worker;
                    RunCase(c, bytes, layout, name, folder, values, threads, cases[c], early);
                    layOut.Finished(c, cases);
                });
            });
        }
        if (stop_.load()) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        py::list told;
        const DatasetRecord* first = nullptr;
        for (const CaseRun& c : cases) {
            py::list warnings;
            if (c.Told.Result == Outcome::Kind::Done) {
                first = first != nullptr ? first : &c.Products.Dataset;
                for (const std::string& w : c.Products.Warnings) {
                    warnings.append(py::str(w));
                }
            }
            told.append(py::make_tuple(KindWord(c.Told.Result), c.Told.Message, c.Told.FailureCode,
                                       warnings));
        }
        py::dict out;
        out["cases"] = told;
        const AttributeObjects attributes;
        out["attrs"] = first != nullptr ? attributes(first->Globals) : py::dict();
        out["variables"] = Ensemble(cases, layOut.Take(cases), *crew_, attributes, early);
        {
            // Each worker frees the cases it ran, from its own allocator arena: the crew's
            // while the caller goes on with the Dataset until Finish, this thread its own.
            py::gil_scoped_release unlocked;
            const auto freeCases = [this](int worker) {
                for (std::size_t c = 0; c < cases_.size(); ++c) {
                    if (ranOn_[c] == worker) {
                        cases_[c] = CaseRun{};
                    }
                }
            };
            crew_->Last(freeCases);
            freeCases(0);
        }
        abandon.Returned = true;
        return out;
    }

    // The end of the last sweep's freeing, and of its threads.
    void Finish() {
        if (crew_.has_value()) {
            py::gil_scoped_release unlocked;
            crew_.reset();
            cases_.clear();
            ranOn_.clear();
        }
    }

    void Stop() { stop_ = true; }

  private:
    // Case c of the sweep into `run`, as quolantor.run computes it; done, its numeric arrays
    // are copied into the stacks where it is laid out as they are.
    void RunCase(std::size_t c, const std::string& bytes, const ControlLayout& layout,
                 const std::string& name, const std::string& folder,
                 const std::vector<std::map<int, std::string>>& values, int threads, CaseRun& run,
                 EarlyStack& early) {
        RunRequest request;
        request.Name = name;
        request.Folder = folder;
        request.Threads = threads;
        try {
            request.Text = values[c].empty() ? bytes : ControlTextWith(layout, values[c]);
        } catch (const std::exception& e) {
            run.Told.Result = Outcome::Kind::Faulted;
            run.Told.Message = e.what();
            return;
        }
        PollingProgress progress(stop_);
        progress.StartOn(std::this_thread::get_id());
        std::atomic<int> expected{0};
        run.Told = RunInMemory(request, progress, expected, run.Products);
        if (run.Told.Result == Outcome::Kind::Done) {
            early.Place(c, run.Products.Dataset);
        }
    }

    std::atomic<bool> stop_{false};
    // The last sweep's cases and the worker of each; its crew, after them: its threads end
    // their freeing and are joined before these go.
    std::vector<CaseRun> cases_;
    std::vector<int> ranOn_;
    std::optional<Crew> crew_;
};

} // namespace

void BindSweep(py::module_& m) {
    using namespace pybind11::literals;
    py::class_<Sweeper>(m, "Sweeper")
        .def(py::init<>())
        .def("run", &Sweeper::Run, "base"_a, "name"_a, "folder"_a, "values"_a, "workers"_a,
             "threads"_a)
        .def("finish", &Sweeper::Finish)
        .def("stop", &Sweeper::Stop);
}

} // namespace quolantor
