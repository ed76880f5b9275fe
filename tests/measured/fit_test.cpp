#include "measured/fit.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace quolantor::measured {
namespace {

// The fixture control file: line n holds the label Ln; line 16 holds a pair.
struct FitFixture {
    test::ScratchFolder dir;
    FitBase base;
    FitFixture() {
        const auto file = dir.Path / "quolantorcontrol.txt";
        test::WriteTextFile(file, test::ControlFileText({{16, "1/0.5"}, {29, "3"}}));
        base = ReadFitBase(file.string());
    }
};

TEST(FitParameters, NamesBoundsScaleAndMembers) {
    FitFixture f;
    const FitParameter byLine = ParseFitParameter("L16=0.2:10", f.base);
    EXPECT_EQ(byLine.Line, 16);
    EXPECT_TRUE(byLine.LogScale); // 0.2 to 10 spans a factor 50
    EXPECT_EQ(byLine.Base, 1);
    const FitParameter byKey = ParseFitParameter("source_neutral.drift=0.6:2", f.base);
    EXPECT_EQ(byKey.Line, 16);
    EXPECT_EQ(byKey.Member, PairMember::Drift);
    EXPECT_FALSE(byKey.LogScale); // a factor 3.3: linear
    EXPECT_EQ(byKey.Base, 0.6);   // the base 0.5 clamped into the bounds
    EXPECT_EQ(ParseFitParameter("L29=-1:20", f.base).LogScale, false);

    // A fitted value replaces the whole value text, or one member of the pair.
    EXPECT_EQ(FittedValueText(byLine, 2.5, f.base), "2.5");
    EXPECT_EQ(FittedValueText(byKey, 0.75, f.base), "1/0.75");
    EXPECT_EQ(FittedValueText(ParseFitParameter("L16.main=0.1:3", f.base), 2, f.base), "2/0.5");

    for (const char* bad : {"L16", "L16=1", "L16=2:1", "L16=a:b", "L99=1:2", "nokey=1:2"}) {
        EXPECT_THROW(ParseFitParameter(bad, f.base), MeasurementError) << bad;
    }
}

TEST(FitParameters, TheFittedFileDiffersOnlyInTheFittedTexts) {
    FitFixture f;
    const std::vector<FitParameter> fit = {ParseFitParameter("L16.main=0.1:3", f.base),
                                           ParseFitParameter("L16.drift=0.1:3", f.base),
                                           ParseFitParameter("L29=0.5:20", f.base)};
    std::map<int, std::string> expected = {{16, "2/0.25"}, {29, "4.5"}};
    EXPECT_EQ(FittedControlText(f.base, fit, {2, 0.25, 4.5}),
              ControlTextWith(f.base.Layout, expected));
}

TEST(FitSearch, UnitCubeAndLatinHypercube) {
    FitFixture f;
    const FitParameter logScale = ParseFitParameter("L16=0.2:20", f.base);
    const FitParameter linear = ParseFitParameter("L29=1:5", f.base);
    // Log space: the middle of 0.2..20 is 2; linear: the middle of 1..5 is 3.
    EXPECT_NEAR(FromUnit(logScale, 0.5), 2, 1e-12);
    EXPECT_NEAR(FromUnit(linear, 0.5), 3, 1e-12);
    EXPECT_NEAR(ToUnit(logScale, FromUnit(logScale, 0.3)), 0.3, 1e-12);
    // The first start is the base; the other 8 put one start into each eighth of every
    // parameter's range, the same with the same seed.
    const std::vector<std::vector<double>> starts = StartPoints({logScale, linear}, 9, 7);
    ASSERT_EQ(starts.size(), 9u);
    EXPECT_NEAR(starts[0][0], ToUnit(logScale, 1), 1e-12);
    for (std::size_t p = 0; p < 2; ++p) {
        std::set<int> strata;
        for (std::size_t s = 1; s < starts.size(); ++s) {
            strata.insert(static_cast<int>(starts[s][p] * 8));
        }
        EXPECT_EQ(strata.size(), 8u) << p;
    }
    EXPECT_EQ(StartPoints({logScale, linear}, 9, 7), starts);
}

} // namespace
} // namespace quolantor::measured
