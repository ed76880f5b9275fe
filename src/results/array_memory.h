// Memory for the value arrays of datasets. Arrays of a megabyte and more get whole pages of
// their own, and the pages of a freed array are kept (up to a bound) for the next array of the
// same size: a program or module that makes one dataset after another, dropping the last,
// fills pages that are already mapped instead of having new ones mapped and zeroed each time.
//
// Inline, so that every program and module that fills a dataset's arrays holds it (a writer
// module may be loaded by a program that has none). Every block is a mapping of its own:
// whichever copy takes a block back may keep it or unmap it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <new>

namespace quolantor {

namespace array_memory {

inline constexpr std::size_t PageBytes = 4096;
// Arrays from this size on get pages of their own.
inline constexpr std::size_t PagedArrayBytes = std::size_t{1} << 20;
// The freed pages kept for later arrays: two runs' datasets of a day recorded every minute.
inline constexpr std::size_t KeptBytes = std::size_t{128} << 20;

// The pages of freed arrays by their size, for arrays of the same size.
struct KeptPages {
    std::mutex Lock;
    std::multimap<std::size_t, void*> Blocks;
    std::size_t Bytes = 0;
};

inline KeptPages& Kept() {
    // Never destroyed: arrays that Python frees at its exit may come after the static
    // destructors.
    static KeptPages* const kept = new KeptPages;
    return *kept;
}

inline std::size_t PagedBytes(std::size_t bytes) {
    return (bytes + PageBytes - 1) / PageBytes * PageBytes;
}

} // namespace array_memory

inline void* TakeArrayMemory(std::size_t bytes) {
    if (bytes < array_memory::PagedArrayBytes) {
        return ::operator new(bytes);
    }
    if (bytes > static_cast<std::size_t>(-1) - array_memory::PageBytes) {
        throw std::bad_alloc();
    }
    const std::size_t paged = array_memory::PagedBytes(bytes);
    {
        array_memory::KeptPages& kept = array_memory::Kept();
        const std::lock_guard<std::mutex> hold(kept.Lock);
        const auto block = kept.Blocks.find(paged);
        if (block != kept.Blocks.end()) {
            void* const memory = block->second;
            kept.Blocks.erase(block);
            kept.Bytes -= paged;
            return memory;
        }
    }
    void* const memory =
        mmap(nullptr, paged, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return memory;
}

inline void GiveArrayMemory(void* memory, std::size_t bytes) noexcept {
    if (bytes < array_memory::PagedArrayBytes) {
        ::operator delete(memory);
        return;
    }
    const std::size_t paged = array_memory::PagedBytes(bytes);
    {
        array_memory::KeptPages& kept = array_memory::Kept();
        const std::lock_guard<std::mutex> hold(kept.Lock);
        if (kept.Bytes + paged <= array_memory::KeptBytes) {
            try {
                kept.Blocks.emplace(paged, memory);
                kept.Bytes += paged;
                return;
            } catch (const std::bad_alloc&) {
                // no room to note it: the pages go back to the system
            }
        }
    }
    munmap(memory, paged);
}

} // namespace quolantor
