// A run of 32-bit floats that starts all zero, for the large section-by-interval tables.
//
// A large table's memory comes straight from the system, which hands out zeroed pages: the
// table is not written once more with zeros, and the system's work of mapping its pages (most
// of the cost of a new table of tens of megabytes) can be spread over threads with Touch. A
// small one comes zeroed from the allocator, so that runs one after the other on a thread
// reuse its memory. Copies are deep, like a vector's.
#pragma once

#include <cstddef>

namespace quolantor {

class ZeroedFloats {
  public:
    ZeroedFloats() = default;
    ZeroedFloats(const ZeroedFloats& other);
    ZeroedFloats(ZeroedFloats&& other) noexcept;
    ZeroedFloats& operator=(const ZeroedFloats& other);
    ZeroedFloats& operator=(ZeroedFloats&& other) noexcept;
    ~ZeroedFloats();

    // Drops the old values: afterwards there are `count` entries, all zero. Throws
    // std::bad_alloc when the system has no memory for them.
    void Assign(std::size_t count);
    // Touches every page of entries [begin, end), so that the system's work of mapping and
    // zeroing them may be spread over threads before the entries are used.
    void Touch(std::size_t begin, std::size_t end);

    float* data() { return Data; }
    const float* data() const { return Data; }
    std::size_t size() const { return Count; }
    float& operator[](std::size_t i) { return Data[i]; }
    float operator[](std::size_t i) const { return Data[i]; }

  private:
    void Release();

    float* Data = nullptr;
    std::size_t Count = 0;
    void* Mapping = nullptr; // the mapping, or the allocation when MappingBytes is 0
    std::size_t MappingBytes = 0;
};

} // namespace quolantor
