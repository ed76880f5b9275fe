// The deflation of a NetCDF-4 file's chunks: a faster encoder than zlib's, and the chunks of
// the large variables compressed ahead, on several threads.
//
// The HDF5 library behind NetCDF runs its filters (shuffle, then deflate with zlib) on one
// chunk at a time, on the calling thread, while the file is written; zlib's deflate was most
// of the time of writing a day-long run's file. While a ChunkDeflater exists, HDF5's deflate
// filter at the writer's level is one that deflates with ISA-L's encoder instead, several
// times faster on these tables and within 1 % of zlib's size: a standard zlib stream, which
// every reader inflates as before (the stored filter, its level and the shuffle stay what
// they were; only the compressed bytes differ from zlib's). Handed the values of a variable before
// they are written, the deflater also shuffles and deflates its chunks on worker threads, and the
// filter then takes the prepared output of exactly the bytes it is given (same length, same
// content, compared in full), as the shuffle filter takes the prepared shuffle of exactly
// the chunk it is given. A chunk is deflated by the same call either way, so the file
// is the same at any thread count, and a prediction that does not match costs time only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quolantor {

// The whole 2 MiB pages within bytes at data, not yet touched, on the system's large pages
// where it offers them: one fault for each 2 MiB instead of each 4 KiB, faults that on many
// threads at once wait for each other. For memory of the heap, which the library's buffers
// reuse once it is freed.
void PreferLargePages(void* data, std::size_t bytes);

class ChunkDeflater {
  public:
    // The deflate level of the variables the filter deflates itself (the writer's); others
    // go to the library's filter.
    static constexpr unsigned Level = 1;
    // ISA-L's level for them. Its levels 1 and 2 deflate some chunks (a few in a thousand
    // threads) into another stream of the same bytes depending on where the calling thread's
    // stack lies, so that a file's bytes would change from run to run; level 3 gives the same
    // stream wherever it runs, a file of the size of zlib's at level 1, at about a tenth more
    // time for the writing of a day-long run's file.
    static constexpr int IsalLevel = 3;

    // Whether the library's deflate filter can be taken over and handed back in this process.
    static bool Available();

    // Prepares with `threads` threads in all: threads - 1 workers, and the writing thread
    // itself whenever HDF5 asks for a chunk whose preparation has not started; with one
    // thread nothing is prepared. Takes over the deflate filter until destroyed, unless
    // another deflater holds it; then the library's own is registered again. Created and
    // destroyed on the thread that writes the file, after the library is set up.
    explicit ChunkDeflater(int threads);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // The values of a variable of rows x columns elements of elementSize bytes each (row
    // major), stored in chunks of chunkRows x chunkColumns, the part of an edge chunk past the
    // variable's end holding fill (elementSize bytes), deflated at Level. The values are kept
    // until this deflater is destroyed.
    void Prepare(std::shared_ptr<const void> values, const void* fill, std::size_t elementSize,
                 std::size_t rows, std::size_t columns, std::size_t chunkRows,
                 std::size_t chunkColumns);

    // Chunks whose prepared output the deflate filter handed to the library, chunks it
    // deflated when they were given to it, and chunks the shuffle filter shuffled from their
    // preparation.
    struct Counts {
        std::size_t Prepared = 0;
        std::size_t Deflated = 0;
        std::size_t Shuffled = 0;
    };
    Counts Used() const;
    int Threads() const { return threads_; }

    // Bytes of a chunk.
    struct Bytes {
        std::unique_ptr<unsigned char[]> Data;
        std::size_t Size = 0;
    };
    // The zlib stream of input, deflated with ISA-L; false when it cannot be made.
    static bool Deflate(const unsigned char* input, std::size_t length, Bytes& out);

    // For the deflate filter: the prepared output of exactly input, or nothing. Input the
    // shuffle filter has just left as it lay (below) is its chunk's output at once.
    Bytes Take(unsigned char* input, std::size_t length);
    // For the shuffle filter: when input, a chunk of elements of elementSize bytes, is exactly
    // a prepared one whose output is ready, it is left as it lies for the deflate filter that
    // comes next on this buffer (the writer's variables filter by shuffle then deflate alone),
    // which hands the output over; else its shuffled bytes are written over it.
    bool ShuffleInPlace(unsigned char* input, std::size_t length, std::size_t elementSize);
    // A chunk left unshuffled but not taken after all gets its shuffled bytes, so that the
    // library's deflate is given what the shuffle would have made.
    void ShuffleLeftChunk(unsigned char* input, std::size_t length);
    // The shuffled bytes of input where the shuffle filter left them, else input itself.
    const unsigned char* ShuffledBytes(const unsigned char* input, std::size_t length) const;
    // For the shuffle filter otherwise: input shuffled as the library does into a buffer kept
    // for the next chunk, so that no chunk needs new memory of its own, and left as it lies
    // for the deflate filter that follows, which reads that buffer (ShuffledBytes); false for
    // a chunk the library's filter takes.
    bool ShuffleWhereItLies(unsigned char* input, std::size_t length, std::size_t elementSize);
    void CountDeflated();

  private:
    enum class State { Waiting, Running, Done };
    struct Chunk {
        // Where it lies in the variable; the values are let go once shuffled where the
        // library holds them.
        std::shared_ptr<const void> Values;
        std::vector<unsigned char> Fill;
        std::size_t ElementSize = 0, Rows = 0, Columns = 0;
        std::size_t FirstRow = 0, FirstColumn = 0, ChunkRows = 0, ChunkColumns = 0;
        // The bytes the deflate filter is given (the shuffled chunk) and its output.
        Bytes Shuffled, Deflated;
        State Now = State::Waiting;
        bool Failed = false, Taken = false;

        std::size_t Elements() const { return ChunkRows * ChunkColumns; }
        std::size_t Length() const { return Elements() * ElementSize; }
        // Byte 0 of element e of the chunk before shuffling: byte e of the shuffled chunk.
        unsigned char FirstByte(std::size_t e) const;
        // Whether input is this chunk before shuffling, padding included.
        bool Holds(const unsigned char* input) const;
        // Shuffled and Deflated; false when they could not be made.
        bool Compute();
    };

    void Work();
    // Runs chunk on this thread if no worker has started it, else waits for it; lock held on
    // entry and on return.
    void Finish(Chunk& chunk, std::unique_lock<std::mutex>& lock);
    // No chunk left unshuffled any more; one not taken gets its shuffled bytes back. Lock held.
    void ForgetLeft();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_; // in the order prepared
    std::size_t next_ = 0;     // no chunk before it waits for a thread
    bool stopping_ = false;
    bool holdsFilter_ = false, holdsShuffle_ = false;
    Counts used_;
    // The chunk the shuffle filter left as it lay in the library's buffer, until the deflate
    // filter takes it.
    struct LeftUnshuffled {
        const unsigned char* Input = nullptr;
        std::size_t Length = 0;
        std::size_t Chunk = 0;
        Bytes Shuffled; // kept until the output is handed over
    };
    LeftUnshuffled left_;
    // left_.Chunk of a chunk shuffled without preparation, into the buffer left_ then holds.
    static constexpr std::size_t ShuffledHere = static_cast<std::size_t>(-1);
    Bytes scratch_; // the shuffle of a chunk given without preparation
    int threads_ = 1;
    std::vector<std::thread> workers_;
};

} // namespace quolantor
