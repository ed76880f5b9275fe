#include "results/netcdf_deflate.h"

#include <hdf5.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// The library's own deflate filter and its registration of a filter class, which the HDF5
// shared library exports although no public header declares them: H5Zregister refuses the
// library's predefined filters, its internal registration replaces the class of an id already
// registered. The filter is taken over by registering a copy of its class with another filter
// function, and handed back by registering the library's class again. Weak, so that a library
// without them leaves the deflater unavailable instead of the program unloadable.
extern "C" {
extern const H5Z_class2_t H5Z_DEFLATE[1] __attribute__((weak));
extern const H5Z_class2_t H5Z_SHUFFLE[1] __attribute__((weak));
herr_t H5Z_register(const H5Z_class2_t* filter) __attribute__((weak));
}

namespace quolantor {

namespace {

// The deflater holding HDF5's deflate filter. A filter function has no pointer of its own to
// carry, so the one deflater in charge is found here; it is set and cleared on the writing
// thread, around every call that can run the filter.
std::atomic<ChunkDeflater*> InCharge{nullptr};

const H5Z_class2_t* LibraryDeflate() {
    const H5Z_class2_t* const library = H5Z_DEFLATE;
    return library != nullptr && H5Z_register != nullptr && library->version == H5Z_CLASS_T_VERS &&
                   library->id == H5Z_FILTER_DEFLATE && library->filter != nullptr
               ? library
               : nullptr;
}

// The library's shuffle, taken over alike when it can be, so that a prepared chunk's shuffled
// bytes need not be made twice.
const H5Z_class2_t* LibraryShuffle() {
    const H5Z_class2_t* const library = H5Z_SHUFFLE;
    return library != nullptr && library->version == H5Z_CLASS_T_VERS &&
                   library->id == H5Z_FILTER_SHUFFLE && library->filter != nullptr
               ? library
               : nullptr;
}

// HDF5's shuffle filter while a deflater holds it: cd_values[0] is the element's size. A
// prepared chunk is shuffled where it lies, with no buffer of its own.
std::size_t PreparedShuffle(unsigned flags, std::size_t cdCount, const unsigned cdValues[],
                            std::size_t length, std::size_t* bufferSize, void** buffer) {
    ChunkDeflater* const deflater = InCharge.load();
    if (deflater != nullptr && (flags & H5Z_FLAG_REVERSE) == 0 && cdCount >= 1) {
        auto* input = static_cast<unsigned char*>(*buffer);
        if (deflater->ShuffleInPlace(input, length, cdValues[0]) ||
            deflater->ShuffleWhereItLies(input, length, cdValues[0])) {
            return length;
        }
    }
    return LibraryShuffle()->filter(flags, cdCount, cdValues, length, bufferSize, buffer);
}

// HDF5's deflate filter while a deflater holds it: cd_values[0] is the level.
std::size_t PreparedDeflate(unsigned flags, std::size_t cdCount, const unsigned cdValues[],
                            std::size_t length, std::size_t* bufferSize, void** buffer) {
    ChunkDeflater* const deflater = InCharge.load();
    if (deflater != nullptr && (flags & H5Z_FLAG_REVERSE) == 0 && cdCount >= 1 &&
        cdValues[0] == ChunkDeflater::Level) {
        auto* input = static_cast<unsigned char*>(*buffer);
        ChunkDeflater::Bytes deflated = deflater->Take(input, length);
        if (deflated.Size == 0 &&
            ChunkDeflater::Deflate(deflater->ShuffledBytes(input, length), length, deflated)) {
            deflater->CountDeflated();
        }
        void* out = deflated.Size > 0 ? H5allocate_memory(deflated.Size, false) : nullptr;
        if (out != nullptr) {
            std::memcpy(out, deflated.Data.get(), deflated.Size);
            deflater->ShuffleLeftChunk(nullptr, 0); // handed over: nothing left
            H5free_memory(*buffer);
            *buffer = out;
            *bufferSize = deflated.Size;
            return deflated.Size;
        }
    }
    if (deflater != nullptr && (flags & H5Z_FLAG_REVERSE) == 0) {
        deflater->ShuffleLeftChunk(static_cast<unsigned char*>(*buffer), length);
    }
    return LibraryDeflate()->filter(flags, cdCount, cdValues, length, bufferSize, buffer);
}

// HDF5's shuffle: byte b of every element together, b = 0 first, for chunks of whole
// elements.
template <std::size_t Size>
void ShuffleRows(const unsigned char* values, const unsigned char* fill, std::size_t rows,
                 std::size_t columns, std::size_t firstRow, std::size_t firstColumn,
                 std::size_t chunkRows, std::size_t chunkColumns, unsigned char* out) {
    const std::size_t elements = chunkRows * chunkColumns;
    for (std::size_t r = 0; r < chunkRows; ++r) {
        const std::size_t row = firstRow + r;
        for (std::size_t c = 0; c < chunkColumns; ++c) {
            const std::size_t column = firstColumn + c;
            const unsigned char* from =
                row < rows && column < columns ? values + (row * columns + column) * Size : fill;
            const std::size_t e = r * chunkColumns + c;
            for (std::size_t b = 0; b < Size; ++b) {
                out[b * elements + e] = from[b];
            }
        }
    }
}

} // namespace

void PreferLargePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t LargePageBytes = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + LargePageBytes - 1) & ~(LargePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(LargePageBytes - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

bool ChunkDeflater::Available() {
    return LibraryDeflate() != nullptr;
}

ChunkDeflater::ChunkDeflater(int threads) : threads_(std::max(threads, 1)) {
    static H5Z_class2_t taken, takenShuffle;
    const H5Z_class2_t* const library = LibraryDeflate();
    ChunkDeflater* none = nullptr;
    if (library == nullptr || !InCharge.compare_exchange_strong(none, this)) {
        return;
    }
    taken = *library;
    taken.filter = &PreparedDeflate;
    if (H5Z_register(&taken) < 0) {
        InCharge.store(nullptr);
        return;
    }
    holdsFilter_ = true;
    if (const H5Z_class2_t* const shuffle = LibraryShuffle()) {
        takenShuffle = *shuffle;
        takenShuffle.filter = &PreparedShuffle;
        holdsShuffle_ = H5Z_register(&takenShuffle) >= 0;
    }
}

ChunkDeflater::~ChunkDeflater() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    if (holdsShuffle_) {
        H5Z_register(LibraryShuffle());
    }
    if (holdsFilter_) {
        H5Z_register(LibraryDeflate());
        InCharge.store(nullptr);
    }
}

void ChunkDeflater::Prepare(std::shared_ptr<const void> values, const void* fill,
                            std::size_t elementSize, std::size_t rows, std::size_t columns,
                            std::size_t chunkRows, std::size_t chunkColumns) {
    if (!holdsFilter_ || threads_ < 2 || chunkRows == 0 || chunkColumns == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto* fillBytes = static_cast<const unsigned char*>(fill);
        for (std::size_t r = 0; r < rows; r += chunkRows) {
            for (std::size_t c = 0; c < columns; c += chunkColumns) {
                Chunk& chunk = chunks_.emplace_back();
                chunk.Values = values;
                chunk.Fill.assign(fillBytes, fillBytes + elementSize);
                chunk.ElementSize = elementSize;
                chunk.Rows = rows;
                chunk.Columns = columns;
                chunk.FirstRow = r;
                chunk.FirstColumn = c;
                chunk.ChunkRows = chunkRows;
                chunk.ChunkColumns = chunkColumns;
            }
        }
    }
    changed_.notify_all();
    const auto wanted = std::min(static_cast<std::size_t>(threads_ - 1), chunks_.size());
    while (workers_.size() < wanted) {
        workers_.emplace_back([this] { Work(); });
    }
}

ChunkDeflater::Counts ChunkDeflater::Used() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return used_;
}

void ChunkDeflater::CountDeflated() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++used_.Deflated;
}

ChunkDeflater::Bytes ChunkDeflater::Take(unsigned char* input, std::size_t length) {
    std::unique_lock<std::mutex> lock(lock_);
    if (left_.Input != nullptr) {
        if (left_.Input == input && left_.Length == length && left_.Chunk == ShuffledHere) {
            return Bytes(); // not prepared: deflated from the shuffle's own buffer
        }
        if (left_.Input == input && left_.Length == length) {
            Chunk& chunk = chunks_[left_.Chunk];
            chunk.Taken = true;
            ++used_.Prepared;
            return std::move(chunk.Deflated); // left_ stays until the output is handed over
        }
        // Not the buffer that was left: whatever it is, it is looked at as it is.
        ForgetLeft();
    }
    // A quick look at the first bytes, from the values themselves, passes over the chunks
    // of the same length that are other variables before their preparation is waited for.
    constexpr std::size_t Probe = 64;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        Chunk& chunk = chunks_[i];
        if (chunk.Taken || chunk.Failed || chunk.Length() != length) {
            continue;
        }
        const std::size_t probe = std::min(Probe, chunk.Elements());
        bool alike = true;
        for (std::size_t e = 0; e < probe && alike; ++e) {
            alike = (chunk.Now == State::Done ? chunk.Shuffled.Data[e] : chunk.FirstByte(e)) ==
                    input[e];
        }
        if (!alike) {
            continue;
        }
        Finish(chunk, lock);
        if (chunk.Failed || std::memcmp(chunk.Shuffled.Data.get(), input, length) != 0) {
            continue;
        }
        chunk.Taken = true;
        chunk.Shuffled = Bytes();
        ++used_.Prepared;
        return std::move(chunk.Deflated);
    }
    return Bytes();
}

bool ChunkDeflater::ShuffleInPlace(unsigned char* input, std::size_t length,
                                   std::size_t elementSize) {
    std::unique_lock<std::mutex> lock(lock_);
    ForgetLeft();
    constexpr std::size_t Probe = 64;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        Chunk& chunk = chunks_[i];
        if (chunk.Taken || chunk.Failed || !chunk.Values || chunk.Length() != length ||
            chunk.ElementSize != elementSize) {
            continue;
        }
        const std::size_t probe = std::min(Probe, chunk.Elements());
        bool alike = true;
        for (std::size_t e = 0; e < probe && alike; ++e) {
            alike = chunk.FirstByte(e) == input[e * elementSize];
        }
        if (!alike || !chunk.Holds(input)) {
            continue;
        }
        Finish(chunk, lock);
        if (chunk.Failed) {
            continue;
        }
        if (chunk.Deflated.Size > 0) {
            left_.Input = input;
            left_.Length = length;
            left_.Chunk = i;
            left_.Shuffled = std::move(chunk.Shuffled);
            chunk.Values.reset();
            ++used_.Shuffled;
            return true;
        }
        std::memcpy(input, chunk.Shuffled.Data.get(), length);
        // The library holds the values now: their memory serves its next buffers.
        chunk.Values.reset();
        ++used_.Shuffled;
        return true;
    }
    return false;
}

void ChunkDeflater::ShuffleLeftChunk(unsigned char* input, std::size_t length) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (left_.Input == input && left_.Length == length && left_.Shuffled.Size >= length) {
        std::memcpy(input, left_.Shuffled.Data.get(), length);
    }
    ForgetLeft();
}

const unsigned char* ChunkDeflater::ShuffledBytes(const unsigned char* input,
                                                  std::size_t length) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return left_.Input == input && left_.Length == length && left_.Chunk == ShuffledHere
               ? left_.Shuffled.Data.get()
               : input;
}

void ChunkDeflater::ForgetLeft() {
    if (left_.Input != nullptr && left_.Chunk == ShuffledHere) {
        scratch_ = std::move(left_.Shuffled);
    } else if (left_.Input != nullptr && !chunks_[left_.Chunk].Taken) {
        chunks_[left_.Chunk].Shuffled = std::move(left_.Shuffled);
    }
    left_ = LeftUnshuffled();
}

bool ChunkDeflater::ShuffleWhereItLies(unsigned char* input, std::size_t length,
                                       std::size_t elementSize) {
    if ((elementSize != 4 && elementSize != 8) || length % elementSize != 0 ||
        length < 2 * elementSize) {
        return false; // the library's own way with a remainder or a single element
    }
    // A chunk still left as it lay (its deflation never came) gives its buffer back first: it
    // is the buffer this chunk is shuffled into.
    std::unique_lock<std::mutex> lock(lock_);
    ForgetLeft();
    lock.unlock();
    if (scratch_.Data == nullptr || scratch_.Size < length) {
        scratch_.Data.reset(new unsigned char[length]);
        scratch_.Size = length;
        PreferLargePages(scratch_.Data.get(), length);
    }
    const std::size_t elements = length / elementSize;
    (elementSize == 4 ? ShuffleRows<4> : ShuffleRows<8>)(input, input, 1, elements, 0, 0, 1,
                                                         elements, scratch_.Data.get());
    // Left as it lies: the deflate filter that follows reads the shuffled bytes from here.
    lock.lock();
    left_.Input = input;
    left_.Length = length;
    left_.Chunk = ShuffledHere;
    left_.Shuffled = std::move(scratch_);
    return true;
}

bool ChunkDeflater::Chunk::Holds(const unsigned char* input) const {
    const auto* values = static_cast<const unsigned char*>(Values.get());
    const std::size_t inside =
        FirstColumn < Columns ? std::min(ChunkColumns, Columns - FirstColumn) : 0;
    for (std::size_t r = 0; r < ChunkRows; ++r) {
        const std::size_t row = FirstRow + r;
        const unsigned char* line = input + r * ChunkColumns * ElementSize;
        const std::size_t here = row < Rows ? inside : 0;
        if (here > 0 && std::memcmp(line, values + (row * Columns + FirstColumn) * ElementSize,
                                    here * ElementSize) != 0) {
            return false;
        }
        for (std::size_t c = here; c < ChunkColumns; ++c) {
            if (std::memcmp(line + c * ElementSize, Fill.data(), ElementSize) != 0) {
                return false;
            }
        }
    }
    return true;
}

unsigned char ChunkDeflater::Chunk::FirstByte(std::size_t e) const {
    const std::size_t row = FirstRow + e / ChunkColumns;
    const std::size_t column = FirstColumn + e % ChunkColumns;
    return row < Rows && column < Columns
               ? static_cast<const unsigned char*>(
                     Values.get())[(row * Columns + column) * ElementSize]
               : Fill[0];
}

bool ChunkDeflater::Chunk::Compute() {
    const std::size_t length = Length();
    Shuffled.Data.reset(new unsigned char[length]);
    Shuffled.Size = length;
    PreferLargePages(Shuffled.Data.get(), length);
    const auto* values = static_cast<const unsigned char*>(Values.get());
    const auto shuffle = [&](auto rowsOf) {
        rowsOf(values, Fill.data(), Rows, Columns, FirstRow, FirstColumn, ChunkRows, ChunkColumns,
               Shuffled.Data.get());
    };
    switch (ElementSize) {
    case 4:
        shuffle(ShuffleRows<4>);
        break;
    case 8:
        shuffle(ShuffleRows<8>);
        break;
    default:
        return false;
    }
    return Deflate(Shuffled.Data.get(), length, Deflated);
}

bool ChunkDeflater::Deflate(const unsigned char* input, std::size_t length, Bytes& out) {
    // Room for data that does not compress: stored blocks of at most 64 KiB, 5 bytes each
    // beside its header, the stream's own header and check value.
    const std::size_t room = length + length / 4096 + 5 + ISAL_DEF_MAX_HDR_SIZE + 16;
    if (length > std::numeric_limits<std::uint32_t>::max() - room) {
        return false;
    }
    std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL3_DEFAULT);
    const auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    stream->level = IsalLevel;
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_ZLIB;
    stream->end_of_stream = 1;
    stream->flush = NO_FLUSH;
    out.Data.reset(new unsigned char[room]);
    stream->next_in = const_cast<std::uint8_t*>(input);
    stream->avail_in = static_cast<std::uint32_t>(length);
    stream->next_out = out.Data.get();
    stream->avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(stream.get()) != COMP_OK || stream->internal_state.state != ZSTATE_END) {
        out = Bytes();
        return false;
    }
    out.Size = stream->total_out;
    return true;
}

void ChunkDeflater::Finish(Chunk& chunk, std::unique_lock<std::mutex>& lock) {
    if (chunk.Now == State::Waiting) {
        chunk.Now = State::Running;
        lock.unlock();
        bool done = false;
        try {
            done = chunk.Compute();
        } catch (...) {
            // not prepared: the library's filter deflates it
        }
        lock.lock();
        chunk.Failed = !done;
        chunk.Now = State::Done;
        changed_.notify_all();
        return;
    }
    changed_.wait(lock, [&] { return chunk.Now == State::Done; });
}

void ChunkDeflater::Work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        while (next_ < chunks_.size() && chunks_[next_].Now != State::Waiting) {
            ++next_;
        }
        if (stopping_) {
            return;
        }
        if (next_ == chunks_.size()) {
            changed_.wait(lock);
            continue;
        }
        Finish(chunks_[next_], lock);
    }
}

} // namespace quolantor
