#include "results/postprocess.h"

#include "input/failures.h"
#include "physics/mobility.h"
#include "results/cell_writers.h"
#include "results/result_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace quolantor {
namespace {

float Code(double c) {
    return static_cast<float>(LabelCode(c));
}

class PostprocessTest : public ::testing::Test {
  protected:
    ResultSeries& Derive() {
        DeriveResults(run.P, run.Sim, *r);
        return *r;
    }
    test::SmallRun run;
    std::unique_ptr<ResultSeries> r = std::make_unique<ResultSeries>();
};

TEST_F(PostprocessTest, WindowRoundsHalvesToEvenAndClampsToTheGrid) {
    struct Case {
        double Low, High;
        int WinLo, WinHi;
    };
    const Case cases[] = {
        {2.5, 5.5, 2, 4},                   // positions 1.5 and 4.5
        {3.5, 6.5, 2, 6},                   // 2.5 and 5.5
        {0.2, 50, 1, 10},                   // clamped below and above
        {4.2, 4.4, 3, 3}, {50, 60, 11, 10}, // beyond the grid: an empty window
    };
    for (const Case& c : cases) {
        run.P.RangeLow = c.Low;
        run.P.RangeHigh = c.High;
        Derive();
        EXPECT_EQ(r->WinLo, c.WinLo) << c.Low;
        EXPECT_EQ(r->WinHi, c.WinHi) << c.High;
    }
}

TEST_F(PostprocessTest, TotalsAndMeansOverTheWindowAndOverAllSections) {
    auto& dist = run.Sim.Rec.DistPos;
    dist.At(3, 3) = 2; // inside the window 2..4
    dist.At(5, 3) = 2;
    dist.At(9, 3) = 4;
    run.Sim.Rec.DistNeu.At(4, 3) = 0.0002f; // just enough for a mean
    Derive();
    EXPECT_FLOAT_EQ(r->TotalWin[PositiveCharge][3], 2);
    EXPECT_FLOAT_EQ(r->MeanWin[PositiveCharge][3], 3.5); // centre of section 3
    EXPECT_FLOAT_EQ(r->TotalAll[PositiveCharge][3], 8);
    EXPECT_FLOAT_EQ(r->MeanAll[PositiveCharge][3], (2 * 3.5 + 2 * 5.5 + 4 * 9.5) / 8);
    EXPECT_FLOAT_EQ(r->MeanAll[NeutralCharge][3], 4.5);
    EXPECT_FLOAT_EQ(r->TotalAll[NegativeCharge][3], 0);
}

TEST_F(PostprocessTest, EmptyDistributionsCarryTheEarlyCodeBeforeTheHalfPointAndTheLateAfter) {
    run.Sim.Rec.DistNeg.At(3, 1) = 0.0001f; // not more than 0.0001: still empty
    Derive();
    for (int c : {PositiveCharge, NegativeCharge, NeutralCharge}) {
        for (int j = 0; j <= 4; ++j) {
            const bool early = j < 2; // half point 4 div 2
            EXPECT_EQ(r->MeanAll[c][j], Code(early ? 1.0 : 11.0)) << c << " " << j;
            EXPECT_EQ(r->MeanWin[c][j], Code(early ? 2.5 : 5.5)) << c << " " << j;
        }
    }
    // The window codes never reach past the grid.
    run.P.RangeLow = 0.5;
    run.P.RangeHigh = 40;
    Derive();
    EXPECT_EQ(r->MeanWin[PositiveCharge][0], Code(1.0));
    EXPECT_EQ(r->MeanWin[PositiveCharge][4], Code(11.0));
}

TEST_F(PostprocessTest, WithOneIntervalBothTimePointsCarryTheLateCodes) {
    run.P.IntervalCount = 1;
    run.Allocate();
    Derive();
    EXPECT_EQ(r->MeanAll[PositiveCharge][0], Code(11.0));
    EXPECT_EQ(r->MeanWin[NeutralCharge][1], Code(5.5));
}

TEST_F(PostprocessTest, PolarityIndex) {
    run.Sim.Rec.DistPos.At(3, 3) = 3; // in the window
    run.Sim.Rec.DistNeg.At(9, 3) = 1; // outside it
    run.Sim.Rec.DistPos.At(3, 0) = 100;
    Derive();
    // Time point 0 always carries the index of the charged sources as a code.
    EXPECT_EQ(r->PolarityAll[0], Code(7.5));
    EXPECT_EQ(r->PolarityWin[0], Code(7.5));
    EXPECT_FLOAT_EQ(r->PolarityAll[3], 7.5);
    EXPECT_FLOAT_EQ(r->PolarityWin[3], 10);
    EXPECT_EQ(r->PolarityAll[1], Code(5)); // too few charged particles: balanced
    // Without charged sources the ion mobilities give the initial index.
    run.P.SourcePositive.Main = 0;
    run.P.SourceNegative.Main = 0;
    Derive();
    EXPECT_EQ(r->PolarityAll[0], Code(10 * 1.4 / 3.0));
}

TEST_F(PostprocessTest, PolarityIndexNeedsAHundredthOfAChargedParticle) {
    // Below 0.01 charged particles per cm^3 in all the index is the balanced code; from there
    // on it is 10 N+ / (N+ + N-).
    struct Case {
        float Pos, Neg;
        float Expected;
    };
    const Case cases[] = {
        {0.004f, 0.001f, Code(5)},   // 0.005: balanced
        {0.0089f, 0.0009f, Code(5)}, // 0.0098: still balanced
        {0.008f, 0.004f, static_cast<float>(10.0 * 0.008f / (double(0.008f) + 0.004f))},
    };
    for (const Case& c : cases) {
        run.Sim.Rec.DistPos.At(3, 2) = c.Pos;
        run.Sim.Rec.DistNeg.At(9, 2) = c.Neg;
        Derive();
        EXPECT_EQ(r->PolarityAll[2], c.Expected) << c.Pos << " " << c.Neg;
    }
}

TEST_F(PostprocessTest, FractionContentsCountThePartOfEachWindowSectionInside) {
    // Fractions 2.5..4 and 4..5.5 nm, positions 1.5..3 and 3..4.5; window sections 2..4.
    auto& dist = run.Sim.Rec.DistNeu;
    dist.At(2, 4) = 1;
    dist.At(3, 4) = 10;
    dist.At(4, 4) = 100;
    dist.At(5, 4) = 1000; // half inside fraction 2, but outside the window
    Derive();
    EXPECT_FLOAT_EQ(r->FracContent[NeutralCharge].At(1, 4), 0.5 * 1 + 10);
    EXPECT_FLOAT_EQ(r->FracContent[NeutralCharge].At(2, 4), 100);
    EXPECT_FLOAT_EQ(r->FracContent[PositiveCharge].At(1, 4), 0);
    EXPECT_EQ(r->FracLabel[1], "2.50-4.00");
    EXPECT_EQ(r->FracLabel[2], "4.00-5.50");
    EXPECT_DOUBLE_EQ(r->FracMidDiam[2], 4.75);

    // A fraction inside one section gets the part of it the fraction covers.
    run.P.RangeLow = 3.1;
    run.P.RangeHigh = 3.7;
    run.P.FractionCount = 1;
    run.P.FractionUnitMode = FractionContentOf(2);
    Derive();
    EXPECT_NEAR(r->FracContent[NeutralCharge].At(1, 4), 0.6 * 10, 1e-5);
    EXPECT_EQ(r->FracLabel[1], "3.40");

    // Beyond the grid a fraction holds nothing; the first counts the window's first section
    // from its lower boundary and the rest in full.
    run.P.RangeLow = 2.5;
    run.P.RangeHigh = 21.5;
    run.P.FractionCount = 2;
    Derive();
    EXPECT_FLOAT_EQ(r->FracContent[NeutralCharge].At(1, 4), 0.5 * 1 + 10 + 100 + 1000);
    EXPECT_FLOAT_EQ(r->FracContent[NeutralCharge].At(2, 4), 0);
}

TEST_F(PostprocessTest, GeometricSpacingUsesGeometricMeans) {
    run.P.RangeLow = 2;
    run.P.RangeHigh = 8;
    run.P.FractionSpacing = FractionSpacingOf(2);
    run.P.FractionUnitMode = FractionContentOf(3);
    Derive();
    EXPECT_NEAR(r->FracBoundDiam[1], 4, 1e-12);
    EXPECT_NEAR(r->FracMidDiam[1], std::sqrt(8.0), 1e-12);
    EXPECT_EQ(r->FracLabel[1], "2.83");
    EXPECT_EQ(r->FracLabel[2], "5.66");
}

TEST_F(PostprocessTest, EqualSpacingMultipliesByTheIndexBeforeDividing) {
    // 0.5 + 1.5 * 11 / 20 is the double just below 1.325 and prints as 1.32; multiplying by
    // 11/20 = 0.55 instead would land just above it and print 1.33.
    run.P.RangeLow = 0.5;
    run.P.RangeHigh = 2;
    run.P.FractionCount = 20;
    Derive();
    EXPECT_EQ(r->FracLabel[11], "1.25-1.32");
    EXPECT_EQ(r->FracLabel[12], "1.32-1.40");
}

TEST_F(PostprocessTest, MobilityLayoutRunsFromLargeToSmallDiameters) {
    run.P.RangeKind = SizeRangeKindOf(3);
    run.P.RangeLow = 2;
    run.P.RangeHigh = 8;
    const double zLow = DiameterToMobility(2, {run.P.AirTempK, run.P.AirPressure}, 1.5);
    const double zHigh = DiameterToMobility(8, {run.P.AirTempK, run.P.AirPressure}, 1.5);
    ASSERT_GT(zLow, zHigh);
    Derive();
    EXPECT_DOUBLE_EQ(r->FracBoundMob[0], zLow);
    EXPECT_NEAR(r->FracBoundMob[2], zHigh, 1e-12 * zHigh);
    EXPECT_DOUBLE_EQ(r->FracMidMob[1], (r->FracBoundMob[0] + r->FracBoundMob[1]) / 2);
    EXPECT_LT(r->FracBoundDiam[0], r->FracBoundDiam[1]);
    EXPECT_LT(r->FracBoundDiam[1], r->FracBoundDiam[2]);
    // The factors 1.602 and 0.624 are not reciprocals: the outer boundaries come back off
    // the range ends by about 0.02 %.
    const double offLow = std::fabs(r->FracBoundDiam[0] - 2) / 2;
    EXPECT_GT(offLow, 1e-5);
    EXPECT_LT(offLow, 1e-3);
    // Column 1 shows fraction 2, the smallest mobilities.
    EXPECT_EQ(r->FracLabel[1],
              FormatFixed(r->FracBoundMob[2], 4, 2) + FormatFixed(-r->FracBoundMob[1], 4, 2));
    run.P.FractionUnitMode = FractionContentOf(2);
    Derive();
    EXPECT_EQ(r->FracLabel[1], FormatFixed(r->FracMidMob[2], 4, 2));
    EXPECT_DOUBLE_EQ(r->FracMidDiam[2], (r->FracBoundDiam[1] + r->FracBoundDiam[2]) / 2);
}

TEST_F(PostprocessTest, RefusesAGeometricRangeOfMixedSign) {
    run.P.RangeLow = -1;
    run.P.FractionSpacing = FractionSpacingOf(2);
    EXPECT_THROW(Derive(), Fault);
}

class SpectrumTest : public PostprocessTest {
  protected:
    ResultSeries& Spectrum() {
        Derive();
        DeriveSpectrum(run.P, run.Sim, *r);
        return *r;
    }
    double Sum(int c, int j) {
        double s = 0;
        for (int k = 1; k <= SpectrumFractions; ++k) {
            s += r->SpectrumContent[c].At(k, j);
        }
        return s;
    }
};

TEST_F(SpectrumTest, GridRunsFromHalfToTenNanometres) {
    Spectrum();
    EXPECT_EQ(FormatFixed(r->SpectrumMid[1], 0, 3), "0.539");
    EXPECT_EQ(FormatFixed(r->SpectrumMid[2], 0, 3), "0.626");
    EXPECT_EQ(FormatFixed(r->SpectrumMid[3], 0, 3), "0.727");
    EXPECT_EQ(FormatFixed(r->SpectrumMid[19], 0, 3), "7.988");
    EXPECT_EQ(FormatFixed(r->SpectrumMid[20], 0, 3), "9.278");
    EXPECT_NEAR(r->SpectrumBound[0], 0.5, 1e-12);
    EXPECT_NEAR(r->SpectrumBound[20], 10, 1e-12);
    EXPECT_NEAR(r->DecadeWidth, std::log10(20.0) / 20, 1e-12); // 0.0650515
}

TEST_F(SpectrumTest, SmallIonSharesAddUpToTheIonConcentration) {
    run.Sim.Rec.IonPosByInterval[2] = 1000;
    run.Sim.Rec.IonNegByInterval[2] = 700;
    Spectrum();
    EXPECT_NEAR(Sum(PositiveCharge, 2), 1000, 1e-3);
    EXPECT_NEAR(Sum(NegativeCharge, 2), 700, 1e-3);
    EXPECT_EQ(Sum(NeutralCharge, 2), 0);
    // The share peaks at the fraction holding the ion diameter (1.0 nm: fraction 5, 0.91 to
    // 1.06 nm) and vanishes far from it.
    EXPECT_GT(r->SpectrumContent[PositiveCharge].At(5, 2),
              r->SpectrumContent[PositiveCharge].At(4, 2));
    EXPECT_GT(r->SpectrumContent[PositiveCharge].At(5, 2),
              r->SpectrumContent[PositiveCharge].At(6, 2));
    EXPECT_EQ(r->SpectrumContent[PositiveCharge].At(20, 2), 0);
}

TEST_F(SpectrumTest, WithoutAnyWeightTheSmallIonsAddNothing) {
    run.Sim.Rec.IonPosByInterval[1] = 1000;
    run.Sim.Rec.IonNegByInterval[1] = 1000;
    run.Sim.Rec.DistPos.At(3, 1) = 4; // 3..4 nm, inside spectrum fractions 15 and 16
    run.P.SigmaPos = 1.0;             // no width at all
    run.Sim.Coefs.DiamNegIon = 500;   // far off the grid
    Spectrum();
    EXPECT_NEAR(Sum(PositiveCharge, 1), 4, 1e-5);
    EXPECT_EQ(Sum(NegativeCharge, 1), 0);
}

TEST_F(SpectrumTest, CountsWindowSectionsUpToTheHighestActiveSection) {
    run.Sim.Rec.DistNeu.At(7, 2) = 5;   // 7..8 nm, above the output window 2..4
    run.Sim.Rec.DistNeu.At(10, 2) = 50; // 10..11 nm, beyond the spectrum grid
    Spectrum();
    EXPECT_NEAR(Sum(NeutralCharge, 2), 5, 1e-5);
    run.Sim.State.MaxActiveHi = 6;
    Spectrum();
    EXPECT_EQ(Sum(NeutralCharge, 2), 0);
}

} // namespace
} // namespace quolantor
