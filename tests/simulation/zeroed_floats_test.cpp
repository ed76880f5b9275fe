#include "simulation/parallel.h"
#include "simulation/zeroed_floats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quolantor {
namespace {

bool AllZero(const ZeroedFloats& v) {
    return std::all_of(v.data(), v.data() + v.size(), [](float x) { return x == 0.0f; });
}

TEST(ZeroedFloats, StartsZeroKeepsValuesWhenTouchedAndCopiesDeeply) {
    // Sizes below one page and across pages (from the allocator, the larger one in memory of
    // its own), and of several megabytes (mapped).
    for (const std::size_t count :
         {std::size_t{2}, std::size_t{1500}, std::size_t{48000}, std::size_t{3} << 20}) {
        ZeroedFloats v;
        v.Assign(count);
        ASSERT_EQ(v.size(), count);
        EXPECT_TRUE(AllZero(v)) << count;
        // The middle entry is the last one of the smallest size.
        const float middleValue = count > 2 ? 1.5f : 2.5f;
        v[count / 2] = 1.5f;
        v[0] = -0.0f;
        v[count - 1] = 2.5f;
        // Runs that begin and end within pages, an empty one, and one past the end (it stops
        // at the end) keep every value, the untouched entries zero.
        v.Touch(count / 3, count / 2 + 1);
        v.Touch(count / 2, count / 2);
        EXPECT_EQ(v[count / 2], middleValue) << count;
        v.Touch(0, count + 4096);
        EXPECT_TRUE(std::signbit(v[0])) << count;
        EXPECT_EQ(v[count - 1], 2.5f) << count;
        EXPECT_EQ(v[count / 2], middleValue) << count;
        const auto zeros = static_cast<std::size_t>(std::count(v.data(), v.data() + count, 0.0f));
        EXPECT_EQ(zeros, count - (count > 2 ? 2 : 1)) << count; // -0 among them

        ZeroedFloats copy(v);
        copy[count - 1] = 7.0f;
        EXPECT_EQ(v[count - 1], 2.5f) << count;
        ZeroedFloats assigned;
        assigned = copy;
        EXPECT_EQ(assigned[count - 1], 7.0f) << count;
        EXPECT_NE(assigned.data(), copy.data());

        ZeroedFloats moved(std::move(copy));
        EXPECT_EQ(moved[count - 1], 7.0f) << count;
        EXPECT_EQ(copy.size(), 0u);

        // A new size starts all zero again.
        v.Assign(count);
        EXPECT_TRUE(AllZero(v)) << count;
    }
    ZeroedFloats empty;
    empty.Assign(0);
    EXPECT_EQ(empty.size(), 0u);
    const ZeroedFloats emptyCopy(empty);
    EXPECT_EQ(emptyCopy.size(), 0u);
}

TEST(SectionBlock, BlocksCoverEverySectionOnceInOrder) {
    for (const int32_t n :
         {1, SectionBlockSize - 1, SectionBlockSize, SectionBlockSize + 1, 1172}) {
        std::vector<int32_t> seen;
        for (int32_t b = 0; b < SectionBlocks(n); ++b) {
            const auto [first, last] = SectionBlock(b, n);
            EXPECT_LE(first, last) << n;
            for (int32_t k = first; k <= last; ++k) {
                seen.push_back(k);
            }
        }
        std::vector<int32_t> expected(static_cast<std::size_t>(n));
        for (int32_t k = 1; k <= n; ++k) {
            expected[static_cast<std::size_t>(k) - 1] = k;
        }
        EXPECT_EQ(seen, expected) << n;
    }
}

} // namespace
} // namespace quolantor
