#include "simulation/zeroed_floats.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quolantor {

namespace {

// The smallest page of the systems the program runs on; touching one entry in each run of
// this many bytes maps every page.
constexpr std::size_t PageBytes = 4096;
constexpr std::size_t LargePageBytes = 2 * 1024 * 1024;

// A table below this size comes from the allocator, whose memory a thread's next run of the
// same size takes up again warm: mapping fresh pages for every small run costs more than the
// run's own work where many run side by side (the system's page work, and its shootdowns of
// the other threads' address translations when a mapping is given back, serialise them). A
// larger table is mapped, its pages first touched where they are used.
constexpr std::size_t AllocatedBytesBelow = std::size_t{4} << 20;

// Maps the page of an entry for writing. A read would first map the shared zero page and fault
// once more at the first write; an atomic or of nothing is a write that leaves the entry as it
// is.
void WriteNothing(float* entry) {
    __atomic_fetch_or(reinterpret_cast<unsigned char*>(entry), 0, __ATOMIC_RELAXED);
}

} // namespace

ZeroedFloats::ZeroedFloats(const ZeroedFloats& other) {
    Assign(other.Count);
    if (Count != 0) {
        std::memcpy(Data, other.Data, Count * sizeof(float));
    }
}

ZeroedFloats::ZeroedFloats(ZeroedFloats&& other) noexcept
    : Data(std::exchange(other.Data, nullptr)), Count(std::exchange(other.Count, 0)),
      Mapping(std::exchange(other.Mapping, nullptr)),
      MappingBytes(std::exchange(other.MappingBytes, 0)) {}

ZeroedFloats& ZeroedFloats::operator=(const ZeroedFloats& other) {
    if (this != &other) {
        ZeroedFloats copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZeroedFloats& ZeroedFloats::operator=(ZeroedFloats&& other) noexcept {
    if (this != &other) {
        Release();
        Data = std::exchange(other.Data, nullptr);
        Count = std::exchange(other.Count, 0);
        Mapping = std::exchange(other.Mapping, nullptr);
        MappingBytes = std::exchange(other.MappingBytes, 0);
    }
    return *this;
}

ZeroedFloats::~ZeroedFloats() {
    Release();
}

void ZeroedFloats::Release() {
    if (Mapping != nullptr && MappingBytes == 0) {
        std::free(Mapping);
    } else if (Mapping != nullptr) {
        munmap(Mapping, MappingBytes);
    }
    Data = nullptr;
    Count = 0;
    Mapping = nullptr;
    MappingBytes = 0;
}

void ZeroedFloats::Assign(std::size_t count) {
    Release();
    if (count == 0) {
        return;
    }
    if (count > (SIZE_MAX - PageBytes) / sizeof(float)) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = (count * sizeof(float) + PageBytes - 1) / PageBytes * PageBytes;
    if (bytes < AllocatedBytesBelow) {
        void* allocated = std::calloc(count, sizeof(float));
        if (allocated == nullptr) {
            throw std::bad_alloc();
        }
        Mapping = allocated; // MappingBytes 0: allocated, not mapped
        Data = static_cast<float*>(allocated);
        Count = count;
        return;
    }
    void* mapping =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Tables of several megabytes on the system's large pages where it offers them: one
    // mapping fault for each 2 MiB instead of each 4 KiB, and fewer entries to unmap at the end.
    if (bytes >= LargePageBytes) {
        madvise(mapping, bytes, MADV_HUGEPAGE);
    }
    Mapping = mapping;
    MappingBytes = bytes;
    Data = static_cast<float*>(mapping);
    Count = count;
}

void ZeroedFloats::Touch(std::size_t begin, std::size_t end) {
    end = std::min(end, Count);
    if (begin >= end) {
        return;
    }
    constexpr std::size_t perPage = PageBytes / sizeof(float);
#ifdef MADV_POPULATE_WRITE
    // The whole pages of the run are mapped in one call where the system offers it, without
    // a fault for each page; the partial pages at its two ends by their entries. Elsewhere
    // each page is touched by itself.
    const auto first = reinterpret_cast<std::uintptr_t>(Data + begin);
    const auto last = reinterpret_cast<std::uintptr_t>(Data + end);
    const std::uintptr_t wholeBegin = (first + PageBytes - 1) / PageBytes * PageBytes;
    const std::uintptr_t wholeEnd = last / PageBytes * PageBytes;
    if (wholeEnd > wholeBegin && madvise(reinterpret_cast<void*>(wholeBegin), wholeEnd - wholeBegin,
                                         MADV_POPULATE_WRITE) == 0) {
        WriteNothing(Data + begin);
        WriteNothing(Data + end - 1);
        return;
    }
#endif
    for (std::size_t i = begin; i < end; i = (i / perPage + 1) * perPage) {
        WriteNothing(Data + i);
    }
}
} // namespace quolantor
