// Several sections at a time in the lanes of one vector: eight in the AVX-512 build of the
// step, four in the AVX2 build, two (SSE2) in the baseline one. Each lane computes exactly what
// the code for one section computes, so the step's loops take their sections a vector at a
// time and the last few one at a time (as a plain double) with the same templates, and every
// build gives the same bits.
//
// These helpers are inlined into each build of the step, so that they are compiled for its
// instruction set; no vector crosses a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#define QUOLANTOR_LANE_INLINE [[gnu::always_inline]] inline
#pragma GCC diagnostic ignored "-Wpsabi" // no vector crosses a call, see above

namespace quolantor {

using Lanes8 = double __attribute__((vector_size(8 * sizeof(double))));
using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));
using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));
using FloatLanes8 = float __attribute__((vector_size(8 * sizeof(float))));
using FloatLanes4 = float __attribute__((vector_size(4 * sizeof(float))));
using FloatLanes2 = float __attribute__((vector_size(2 * sizeof(float))));

// Sections per vector; a plain double is one section.
template <typename T> constexpr int32_t LaneCount = sizeof(T) / sizeof(double);

// Sign flags: the sign bits of values gathered with |, as a 64-bit integer for one section and
// as a vector of them for a vector of sections. A test "x < 0" on many sections becomes a
// subtraction and an or in the loop, with no comparison (whose lane masks some builds would
// compute lane by lane). A set sign bit also comes from -0 or a NaN: a flagged pass is
// therefore checked again section by section, and the flags never decide a result.
using SignBits8 = int64_t __attribute__((vector_size(8 * sizeof(int64_t))));
using SignBits4 = int64_t __attribute__((vector_size(4 * sizeof(int64_t))));
using SignBits2 = int64_t __attribute__((vector_size(2 * sizeof(int64_t))));
template <typename T>
using SignFlags = std::conditional_t<
    std::is_same_v<T, double>, int64_t,
    std::conditional_t<LaneCount<T> == 8, SignBits8,
                       std::conditional_t<LaneCount<T> == 4, SignBits4, SignBits2>>>;

template <typename T> QUOLANTOR_LANE_INLINE SignFlags<T> SignOf(T x) {
    SignFlags<T> bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Whether any sign flag is set.
template <typename M> QUOLANTOR_LANE_INLINE bool AnySign(M flags) {
    if constexpr (std::is_same_v<M, int64_t>) {
        return flags < 0;
    } else {
        int64_t any = 0;
        for (std::size_t l = 0; l < sizeof(M) / sizeof(int64_t); ++l) {
            any |= flags[l];
        }
        return any < 0;
    }
}

template <typename T> QUOLANTOR_LANE_INLINE T Load(const double* x) {
    T v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// Float table entries, widened to double as the scalar expressions promote them.
template <typename T> QUOLANTOR_LANE_INLINE T LoadWidened(const float* x) {
    if constexpr (std::is_same_v<T, double>) {
        return *x;
    } else {
        using Narrow =
            std::conditional_t<LaneCount<T> == 8, FloatLanes8,
                               std::conditional_t<LaneCount<T> == 4, FloatLanes4, FloatLanes2>>;
        Narrow v;
        std::memcpy(&v, x, sizeof v);
        if constexpr (LaneCount<T> == 8) {
            return T{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        } else if constexpr (LaneCount<T> == 4) {
            return T{v[0], v[1], v[2], v[3]};
        } else {
            return T{v[0], v[1]};
        }
    }
}

// Entries of a table widened already.
template <typename T> QUOLANTOR_LANE_INLINE T LoadWidened(const double* x) {
    return Load<T>(x);
}

template <typename T> QUOLANTOR_LANE_INLINE void Store(double* x, T v) {
    std::memcpy(x, &v, sizeof v);
}

// Adds the terms of the sections in ascending order, as a loop over single sections does.
// Each sum stays a chain of single additions of its own, never packed with another sum into
// a vector, which would take a shuffle for each pair of terms.
template <typename T> QUOLANTOR_LANE_INLINE void AddInOrder(double& sum, T terms) {
    if constexpr (std::is_same_v<T, double>) {
        sum += terms;
    } else {
        for (int32_t l = 0; l < LaneCount<T>; ++l) {
            sum += terms[l];
#if defined(__x86_64__)
            asm("" : "+x"(sum));
#endif
        }
    }
}

// Adds the lanes of a, b and c in ascending order to the lanes 0, 1 and 2 of `sums`: three sums
// of single additions in the order of the sections, as AddInOrder makes each of them, but
// one vector addition adds a section's three terms. Lane 3 holds no sum. For vectors of four
// or eight sections.
template <typename T> QUOLANTOR_LANE_INLINE void AddInOrder3(Lanes4& sums, T a, T b, T c) {
    if constexpr (LaneCount<T> == 8) {
        const T abLow = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        const T abHigh = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
        const T z0 = __builtin_shufflevector(abLow, c, 0, 1, 8, 8, 2, 3, 9, 9);
        const T z1 = __builtin_shufflevector(abLow, c, 4, 5, 10, 10, 6, 7, 11, 11);
        const T z2 = __builtin_shufflevector(abHigh, c, 0, 1, 12, 12, 2, 3, 13, 13);
        const T z3 = __builtin_shufflevector(abHigh, c, 4, 5, 14, 14, 6, 7, 15, 15);
        for (const T z : {z0, z1, z2, z3}) {
            sums += __builtin_shufflevector(z, z, 0, 1, 2, 3);
            sums += __builtin_shufflevector(z, z, 4, 5, 6, 7);
        }
    } else {
        static_assert(LaneCount<T> == 4);
        const T abLow = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const T abHigh = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        sums += __builtin_shufflevector(abLow, c, 0, 1, 4, 4);
        sums += __builtin_shufflevector(abLow, c, 2, 3, 5, 5);
        sums += __builtin_shufflevector(abHigh, c, 0, 1, 6, 6);
        sums += __builtin_shufflevector(abHigh, c, 2, 3, 7, 7);
    }
}

// Every lane x.
template <typename T> QUOLANTOR_LANE_INLINE T Broadcast(double x) {
    if constexpr (std::is_same_v<T, double>) {
        return x;
    } else {
        T v;
        for (int32_t l = 0; l < LaneCount<T>; ++l) {
            v[l] = x;
        }
        return v;
    }
}

// The lanes of v moved up by one, with the highest lane of `before` in the lowest:
// {before[n-1], v[0], ..., v[n-2]}. No arithmetic touches a value, so a negative zero or a
// not-a-number keeps its bits.
template <typename T> QUOLANTOR_LANE_INLINE T ShiftedIn(T before, T v) {
    if constexpr (std::is_same_v<T, double>) {
        return before;
    } else if constexpr (LaneCount<T> == 8) {
        return __builtin_shufflevector(before, v, 7, 8, 9, 10, 11, 12, 13, 14);
    } else if constexpr (LaneCount<T> == 4) {
        return __builtin_shufflevector(before, v, 3, 4, 5, 6);
    } else {
        return __builtin_shufflevector(before, v, 1, 2);
    }
}

// The highest lane of v.
template <typename T> QUOLANTOR_LANE_INLINE double LastLane(T v) {
    if constexpr (std::is_same_v<T, double>) {
        return v;
    } else {
        return v[LaneCount<T> - 1];
    }
}

// The section of lo..hi (lo >= 0) from which the vectors start on a multiple of their width,
// so that each lies on one cache line of values stored on such lines; lo where no whole vector
// would follow.
template <typename T> QUOLANTOR_LANE_INLINE int32_t AlignedStart(int32_t lo, int32_t hi) {
    constexpr int32_t width = LaneCount<T>;
    const int32_t aligned = (lo + width - 1) / width * width;
    return aligned + width - 1 <= hi ? aligned : lo;
}

// Runs body(T{}, j, vectorFlags) for j = lo, lo + LaneCount<T>, ... while a whole vector fits
// below hi, then body(0.0, j, singleFlags) for the last sections one at a time; true when a
// sign flag of either is set. With Aligned, the sections below AlignedStart go one at a time
// first.
template <typename T, bool Aligned = false, typename Body>
QUOLANTOR_LANE_INLINE bool ForSections(int32_t lo, int32_t hi, Body&& body) {
    SignFlags<T> vectorFlags{};
    int64_t singleFlags = 0;
    int32_t j = lo;
    if constexpr (Aligned) {
        for (const int32_t from = AlignedStart<T>(lo, hi); j < from; ++j) {
            body(0.0, j, singleFlags);
        }
    }
    for (; j + LaneCount<T> - 1 <= hi; j += LaneCount<T>) {
        body(T{}, j, vectorFlags);
    }
    for (; j <= hi; ++j) {
        body(0.0, j, singleFlags);
    }
    return AnySign(vectorFlags) || AnySign(singleFlags);
}

} // namespace quolantor
