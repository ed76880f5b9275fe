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
    // Sizes below one page and across pages (from the allocator), and of several megabytes
    // (mapped).
    for (const std::size_t count : {std::size_t{2}, std::size_t{1500}, std::size_t{3} << 20}) {
        ZeroedFloats v;
        v.Assign(count);
        ASSERT_EQ(v.size(), count);
        EXPECT_TRUE(AllZero(v)) << count;
        v[0] = -0.0f;
        v[count - 1] = 2.5f;
        v.Touch(0, count + 4096); // past the end: stops at the end
        EXPECT_TRUE(std::signbit(v[0])) << count;
        EXPECT_EQ(v[count - 1], 2.5f) << count;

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
