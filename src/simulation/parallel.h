// Work spread over threads. The number of threads is chosen by the caller and passed down; a
// count of 1 runs everything in order on the calling thread.
//
// ThreadCount(threads, items): the threads ParallelFor uses for that many items.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quolantor {

// Runs body(i, worker) for every i in [begin, end), on up to `threads` threads, the calling one
// among them with worker 0, the others with workers 1..threads-1 (so that each may own a
// working state); each thread takes the next index not yet taken, so indices start in
// ascending order.
// The first exception that a body throws is rethrown here, once every thread has stopped; the
// indices not yet started then no longer start.
inline int ThreadCount(int threads, int32_t items) {
    return std::clamp(threads, 1, std::max(items, 1));
}

// A stage spreads its work over more threads only when each of them gets enough to pay for
// its start, its hand-over and the wait for the slowest (and, on a busy machine, for its turn
// on a core): at least ThreadWorkSeconds of one core's work each, else fewer threads, down to
// the calling one alone. workSeconds is the stage's own estimate of its work on one core.
inline constexpr double ThreadWorkSeconds = 3e-3;
inline int ThreadsForWork(int threads, double workSeconds) {
    const double paying = workSeconds / ThreadWorkSeconds;
    return paying >= threads ? std::max(threads, 1) : std::max(1, static_cast<int>(paying));
}

// One core's time for the units of work the stages weigh, rounded from measurements of this
// program: a byte of table pages touched for the first time, a cell of the setup's sink and
// growth tables, a cell of the drift's growth and deposition tables, and a drift step of one
// active section.
inline constexpr double PageTouchSecondsPerByte = 0.15e-9;
inline constexpr double SetupCellSeconds = 40e-9;
inline constexpr double DriftTableCellSeconds = 25e-9;
inline constexpr double DriftSectionStepSeconds = 2.5e-9;

template <typename Body> void ParallelFor(int threads, int32_t begin, int32_t end, Body&& body) {
    const int32_t count = end - begin;
    const int workers = ThreadCount(threads, count);
    if (workers == 1) {
        for (int32_t i = begin; i < end; ++i) {
            body(i, 0);
        }
        return;
    }
    std::atomic<int32_t> next{begin};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&](int worker) {
        for (int32_t i = next++; i < end && !stop; i = next++) {
            try {
                body(i, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers) - 1);
    for (int w = 1; w < workers; ++w) {
        pool.emplace_back(work, w);
    }
    work(0);
    for (std::thread& t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Sections 1..sectCount in blocks of SectionBlockSize, for work per section that is spread
// over threads: SectionBlocks blocks, block b holding sections SectionBlock(b) (first, last).
constexpr int32_t SectionBlockSize = 64;
inline int32_t SectionBlocks(int32_t sectCount) {
    return (sectCount + SectionBlockSize - 1) / SectionBlockSize;
}
inline std::pair<int32_t, int32_t> SectionBlock(int32_t b, int32_t sectCount) {
    return {b * SectionBlockSize + 1, std::min((b + 1) * SectionBlockSize, sectCount)};
}

} // namespace quolantor
