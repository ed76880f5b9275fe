// A run's self-describing dataset held in memory: the dimensions, variables and attributes the
// NetCDF file holds, with the same values, for callers that take the results without a file
// (the Python module builds its labelled arrays from it).
#pragma once

#include "results/array_memory.h"

#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quolantor {

// The allocator of a dataset's value arrays: a new array's elements are left unwritten until
// its filler writes them, so that the pages of arrays of tens of megabytes are first touched
// by the threads that fill them, and once, not zeroed beforehand by one thread.
template <typename T> struct UnfilledAllocator {
    using value_type = T;
    UnfilledAllocator() = default;
    template <typename U> UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(TakeArrayMemory(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { GiveArrayMemory(p, n * sizeof(T)); }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T, typename U>
bool operator==(const UnfilledAllocator<T>&, const UnfilledAllocator<U>&) noexcept {
    return true;
}

struct DatasetRecord {
    // Values of one variable in C order; resize(n) leaves new elements unwritten.
    template <typename T> using Array = std::vector<T, UnfilledAllocator<T>>;
    enum class Type { Double, Float, Int, String };
    using Value = std::variant<std::string, double, int, float>;
    struct Attribute {
        std::string Name;
        Value Content;
    };
    struct Dimension {
        std::string Name;
        std::size_t Length = 0;
    };
    struct Variable {
        std::string Name;
        Type Kind = Type::Double;
        std::vector<int> Dimensions; // indices into DatasetRecord::Dimensions
        std::vector<Attribute> Attributes;
        // The values in C order, of the variable's type: every element of Doubles, Floats,
        // Ints or Texts belongs to it, the others are empty.
        Array<double> Doubles;
        Array<float> Floats;
        Array<int> Ints;
        std::vector<std::string> Texts;
        bool HasFill = false; // _FillValue is among the attributes
    };
    std::vector<Dimension> Dimensions;
    std::vector<Variable> Variables;
    std::vector<Attribute> Globals;
};

} // namespace quolantor
