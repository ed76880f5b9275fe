#include "measured/instrument_view.h"

#include "input/control_file.h"
#include "measured/readers.h"
#include "physics/mobility.h"
#include "results/netcdf_file.h"
#include "results/result_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace quolantor::measured {
namespace {

DiameterBins Bins(std::vector<double> lo, std::vector<double> hi) {
    DiameterBins b;
    for (std::size_t i = 0; i < lo.size(); ++i) {
        b.Centre.push_back(std::sqrt(lo[i] * hi[i]));
    }
    b.Lo = std::move(lo);
    b.Hi = std::move(hi);
    return b;
}

TEST(Regrid, SpreadsEachSectionUniformlyInLogDiameter) {
    // One section 1..10 nm holding 100 cm-3 onto the bins 1..sqrt(10), sqrt(10)..10 and
    // 10..20: half a decade each of the section's one decade, so 50, 50 and nothing.
    const double content[] = {100};
    const std::vector<double> n =
        RegridNumber({1}, {10}, content, Bins({1, std::sqrt(10.0), 10}, {std::sqrt(10.0), 10, 20}));
    EXPECT_NEAR(n[0], 50, 1e-12);
    EXPECT_NEAR(n[1], 50, 1e-12);
    EXPECT_EQ(n[2], 0);
    // A section reaching down to 0 nm is spread uniformly in diameter: 0..2 nm onto 1..4 nm
    // gives half.
    const double low[] = {8};
    EXPECT_NEAR(RegridNumber({0}, {2}, low, Bins({1}, {4}))[0], 4, 1e-12);
}

TEST(Regrid, ConservesNumberOverLinearSectionsOnLogBins) {
    // 40 sections of 0.5 nm from 1 to 21 nm with contents 1..40 onto 16 log-spaced bins
    // covering them: every section counts once in full.
    std::vector<double> lo, hi, content;
    for (int k = 0; k < 40; ++k) {
        lo.push_back(1 + 0.5 * k);
        hi.push_back(1.5 + 0.5 * k);
        content.push_back(k + 1);
    }
    std::vector<double> edges;
    for (int i = 0; i <= 16; ++i) {
        edges.push_back(std::pow(10.0, std::log10(1.0) + std::log10(21.0) * i / 16));
    }
    const DiameterBins bins =
        Bins({edges.begin(), edges.end() - 1}, {edges.begin() + 1, edges.end()});
    const std::vector<double> n = RegridNumber(lo, hi, content.data(), bins);
    EXPECT_NEAR(std::accumulate(n.begin(), n.end(), 0.0), 40 * 41 / 2.0, 1e-9);
}

TEST(SmallIons, SpreadAsTheSpectrumGridSpreadsThem) {
    // On bins covering the whole 0.5..10 nm grid the shares add up to the ion concentration;
    // they peak in the bin holding the ions' diameter and fall off to both sides.
    const DiameterBins wide = Bins({0.5, 0.8, 1.3, 2.5}, {0.8, 1.3, 2.5, 10});
    const std::vector<double> n = SmallIonNumber(1000, 1.0, 1.2, wide);
    EXPECT_NEAR(std::accumulate(n.begin(), n.end(), 0.0), 1000, 1e-9);
    EXPECT_GT(n[1], n[0]);
    EXPECT_GT(n[1], n[2]);
    EXPECT_GT(n[2], n[3]);
    // The ions' diameter far from the grid: nothing, as in the P file.
    EXPECT_EQ(std::accumulate(n.begin(), n.end(), 0.0) - 1000 +
                  SmallIonNumber(1000, 1e-6, 1.01, wide)[0],
              std::accumulate(n.begin(), n.end(), 0.0) - 1000);
}

// A hand-made run: two sections 1..2 and 2..4 nm, time points 0, 600 and 1200 s.
ModelRun TwoSectionRun() {
    ModelRun r;
    r.TimeSeconds = {0, 600, 1200};
    r.SectionLo = {1, 2};
    r.SectionHi = {2, 4};
    r.Concentration[ModelPositive] = {1, 2, 1, 2, 1, 2};
    r.Concentration[ModelNegative] = {10, 20, 10, 20, 10, 20};
    r.Concentration[ModelNeutral] = {100, 200, 300, 400, 500, 600};
    r.IonPos = {0, 0, 0};
    r.IonNeg = {1000, 1000, 1000};
    r.IonDiamNeg = 0.9;
    r.SigmaNeg = 1.3;
    return r;
}

TEST(ModelView, QuantitiesTimesAndEventStart) {
    const ModelRun run = TwoSectionRun();
    const DiameterBins bins = Bins({1, 2}, {2, 4}); // the sections themselves
    const double decade = std::log10(2.0);
    // Particles: all three charge states; at 300 s halfway between the first two points.
    const std::vector<double> v =
        ModelView(run, Quantity::Particles, {-60, 300, 1200, 1300}, 0, bins);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_NEAR(v[2] * decade, (111 + 311) / 2.0, 1e-9);
    EXPECT_NEAR(v[5] * decade, 622, 1e-9);
    EXPECT_TRUE(std::isnan(v[6]));
    // pos_particles counts every charge state too; pos_ions only the positive ones (no
    // positive small ions here).
    EXPECT_EQ(ModelView(run, Quantity::PosParticles, {300}, 0, bins)[0], v[2]);
    EXPECT_NEAR(ModelView(run, Quantity::PosIons, {0}, 0, bins)[1] * decade, 2, 1e-12);
    // neg_ions: the negative particles plus the negative small ions inside the bins.
    const std::vector<double> neg = ModelView(run, Quantity::NegIons, {0}, 0, bins);
    const std::vector<double> ions = SmallIonNumber(1000, 0.9, 1.3, bins);
    EXPECT_NEAR(neg[0] * decade, 10 + ions[0], 1e-9);
    EXPECT_NEAR(neg[1] * decade, 20 + ions[1], 1e-9);
    // The model's time 0 at 3600 s of the measurement's axis.
    EXPECT_NEAR(ModelView(run, Quantity::Particles, {3900}, 3600, bins)[0], v[2], 1e-12);
    EXPECT_TRUE(std::isnan(ModelView(run, Quantity::Particles, {300}, 3600, bins)[0]));
}

TEST(ModelRunRead, TheRunFileAndTheRunInMemoryAgree) {
    test::SmallRun run;
    for (int j = 0; j <= run.P.IntervalCount; ++j) {
        for (int k = 1; k <= run.Sim.Grid.SectCount; ++k) {
            run.Sim.Rec.DistPos.Column(j)[k] = static_cast<float>(j + k);
            run.Sim.Rec.DistNeg.Column(j)[k] = static_cast<float>(2 * j + k);
            run.Sim.Rec.DistNeu.Column(j)[k] = static_cast<float>(10 * j * k);
        }
        run.Sim.Rec.IonPosByInterval[j] = 100 + j;
        run.Sim.Rec.IonNegByInterval[j] = 200 + j;
        run.Sim.Coefs.BgDiamProfile[j] = 100;
        run.Sim.Coefs.BgConcProfile[j] = 2000;
    }
    test::ScratchFolder dir;
    RunRecord record;
    record.ControlFileText = test::ControlFileText();
    WriteNetcdfFile(dir.Path, "001", run.P, run.Text, run.Table, run.Sim, record);
    const ModelRun file = ReadModelRun((dir.Path / "Q001.nc").string());
    const ModelRun memory = ModelRunFromSimulation(run.P, run.Table, run.Sim);
    EXPECT_EQ(file.TimeSeconds, memory.TimeSeconds);
    EXPECT_EQ(file.SectionLo, memory.SectionLo);
    EXPECT_EQ(file.SectionHi, memory.SectionHi);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(file.Concentration[c], memory.Concentration[c]) << c;
    }
    EXPECT_EQ(file.IonNeg, memory.IonNeg);
    EXPECT_EQ(file.BgConcentration, memory.BgConcentration);
    // The file's ion diameter and spread come from the control file it holds.
    ControlText text;
    RunParameters p;
    TakeControlLines(record.ControlFileText, "fixture", text);
    ParseControlLines(text, p);
    EXPECT_EQ(file.SigmaPos, p.SigmaPos);
    EXPECT_DOUBLE_EQ(file.IonDiamNeg, MobilityToDiameter(p.MobNegIon, RunAir(p), p.ClusterDensity));

    EXPECT_THROW(ReadModelRun((dir.Path / "none.nc").string()), MeasurementError);
}

} // namespace
} // namespace quolantor::measured
