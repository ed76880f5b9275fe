// Work spread over threads. The number of threads is chosen by the caller and passed down; a
// count of 1 runs everything in order on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quolantor {

// Runs body(i) for every i in [begin, end), on up to `threads` threads, the calling one among
// them; each thread takes the next index not yet taken, so indices start in ascending order.
// The first exception that a body throws is rethrown here, once every thread has stopped; the
// indices not yet started then no longer start.
template <typename Body> void ParallelFor(int threads, int32_t begin, int32_t end, Body&& body) {
    const int32_t count = end - begin;
    const int workers = std::clamp(threads, 1, std::max(count, 1));
    if (workers == 1) {
        for (int32_t i = begin; i < end; ++i) {
            body(i);
        }
        return;
    }
    std::atomic<int32_t> next{begin};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        for (int32_t i = next++; i < end && !stop; i = next++) {
            try {
                body(i);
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
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quolantor
