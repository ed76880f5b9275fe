/*
 * Predicts the size and time of a run by growing a single particle through the event.
 * GrowthPreScan yields the final diameter and the largest growth step; Sections turns these into a
 * section count, and Estimate turns the count into steps, memory and seconds. Before the grid
 * exists, the count comes from a pre-scan of at most CoarseSteps steps; afterwards it is the
 * grid's own. CheckRunLimits compares the memory with the machine's limit and throws a Refusal
 * when it is clearly exceeded.
 */
#include "simulation/run_estimate.h"

#include "input/failures.h"
#include "simulation/run_growth.h"
#include "simulation/setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace quolantor {

namespace {

// Steps of the coarse pre-scan: enough to follow any growth profile of three time points.
constexpr int64_t CoarseSteps = 20000;
// Floor for the section count wherever it has to be guessed; a sized grid's count is used as it
// is.
constexpr int32_t FewestSections = 10;

// Measured on the bundled example (one thread of a 2020s machine), rounded up: one pre-scan
// step with the vapour models, one table entry of the setup, one section of one step.
constexpr double PreScanStepSeconds = 0.6e-6;
constexpr double SetupEntrySeconds = 1.5e-6;
constexpr double SectionStepSeconds = 1.0e-9;

// The diameter range, stretched by GridHeadroom, is divided into sections as wide as Acceleration
// largest steps. For instance, from 1 to 11 nm with a headroom of 1.2, an acceleration of 2 and a
// largest step of 0.01 nm: 12 / 0.02 + 1 = 601. Without growth the division gives no finite
// number, which the caller has to catch.
double Sections(const RunParameters& p, double finalDiameter, double largestStep) {
    const double diamMax = p.DiamMin + GridHeadroom * (finalDiameter - p.DiamMin);
    return std::nearbyint((diamMax - p.DiamMin) / (p.Acceleration * largestStep)) + 1;
}

RunEstimate Estimate(const RunParameters& p, double sections) {
    RunEstimate e;
    e.Sections = sections;
    e.MainSteps = p.TotalSteps;
    if (p.DriftOn) {
        const DriftSchedule schedule = ComputeDriftSchedule(p);
        // Time points run from 0 to IntervalCount inclusive; the second condition keeps the index
        // inside the schedule's capacity.
        for (int32_t j = 0; j <= p.IntervalCount && j < TimePointCapacity; ++j) {
            e.DriftSteps += schedule.DelaySteps[j];
        }
    }
    e.SectionSteps = (e.MainSteps + e.DriftSteps) * sections;
    e.MemoryBytes = SetupMemoryBytes(sections, p.IntervalCount, p.TotalSteps);
    e.PreScanSeconds = PreScanSeconds(p);
    // One entry per section and time point, doubled when the drift needs its own tables: 100
    // sections, 10 intervals and drift give 100 * 11 * 2 = 2200 entries.
    const double entries = sections * (p.IntervalCount + 1.0) * (p.DriftOn ? 2 : 1);
    e.Seconds =
        e.PreScanSeconds + entries * SetupEntrySeconds + e.SectionSteps * SectionStepSeconds;
    return e;
}

std::string Number(const char* format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

// Rounded up, so a small non-zero amount never shows as 0 MB.
std::string Megabytes(double bytes) {
    return Number("%.0f", std::ceil(bytes / (1024.0 * 1024.0))) + " MB";
}

[[noreturn]] void RefuseMemory(const std::string& what, double bytes) {
    throw Refusal(StopKind::Acknowledge,
                  "The run needs " + Megabytes(bytes) + " of memory " + what +
                      ", this machine allows " + Megabytes(SetupMemoryLimit()) +
                      "; fewer steps (control lines 1, 2, 58) or wider sections (line 3) would "
                      "fit, revise the control file!\n",
                  2);
}

} // namespace

PreScanResult GrowthPreScan(const RunParameters& p, const GrowthTable& table, int64_t steps,
                            double stepSeconds, ProgressSink* progress) {
    double d = p.DiamMin;
    double gmax = 0;
    double mainSteps = static_cast<double>(steps);
    if (p.DriftOn) {
        // The drift takes the last DriftDistance / WindSpeed.End seconds of the event. With 1000
        // steps of 1 s, a distance of 600 and a speed of 3, that is 200 steps, so main rates apply
        // up to step 800. A drift longer than the event makes this negative, and drift rates then
        // apply from the first step.
        mainSteps = static_cast<double>(steps) - p.DriftDistance / (p.WindSpeed.End * stepSeconds);
    }
    // A table of a single row does not count as in use, the same rule as in MainGrowthRate and
    // DriftGrowthRate.
    const bool model = table.Count <= 1;
    // Vapour and air terms do not depend on the particle, so they are made once outside the loop;
    // the particle's own terms change with d at each step.
    const RunVapourPartners vapours = ComputeVapourPartners(p);
    const GasMobilityTerms air = GasMobilityTermsOf(Air, RunAir(p));
    // At least 1, so that the remainder test below never divides by zero in a scan of fewer than
    // 50 steps.
    const int64_t markEvery = std::max<int64_t>(steps / 50, 1);
    for (int64_t i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(steps);
        double g1;
        double g2 = 0;
        if (model) {
            // The main and the drift rates of the same particle differ only in their nominal
            // rates: the size factors serve both.
            const NominalGrowthRates main = MainNominalRates(p, t);
            NominalGrowthRates drift{};
            if (p.DriftOn) {
                drift = DriftNominalRates(p, t);
            }
            const CollisionPartner particle = RunParticlePartner(p, air, d);
            VapourFactors factors{};
            for (int v = 0; v < VapourCount; ++v) {
                // A factor is needed if either phase has a rate for this vapour; otherwise it
                // stays 0.
                if (main[v] != 0 || drift[v] != 0) {
                    factors[v] = RunVapourFactorOfPartners(p, vapours, v, particle, 1);
                }
            }
            g1 = CombineGrowth(main, factors) * stepSeconds;
            if (p.DriftOn) {
                g2 = CombineGrowth(drift, factors) * stepSeconds;
            }
        } else {
            g1 = TabulatedGrowth(table, d) * stepSeconds; // the same for the drift
            g2 = g1;
        }
        if (g1 > gmax) {
            gmax = g1;
        }
        double g = g1;
        if (p.DriftOn) {
            // Both rates count towards the largest step throughout the event, even while only one
            // of them grows the particle.
            if (g2 > gmax) {
                gmax = g2;
            }
            g = g2;
        }
        d = static_cast<double>(i) > mainSteps ? d + g : d + g1;
        if (progress != nullptr && i % markEvery == 0) {
            progress->Mark(".");
        }
    }
    if (progress != nullptr) {
        progress->EndRow();
    }
    return {d, gmax};
}

namespace {

// The estimate from a coarse pre-scan; fullScan gets that pre-scan when it is the event's
// own.
RunEstimate EstimateFromCoarseScan(const RunParameters& p, const GrowthTable& table,
                                   std::optional<PreScanResult>& fullScan) {
    const int64_t steps = std::min<int64_t>(p.TotalSteps, CoarseSteps);
    // An event without steps has nothing to scan, and the step length below would divide by zero.
    if (steps < 1) {
        return Estimate(p, FewestSections);
    }
    // The coarse steps span the same event: 200000 steps of 0.1 s become 20000 steps of 1 s, and
    // the largest growth found is later scaled back by 0.1.
    const double coarseSeconds = p.StepSeconds * p.TotalSteps / static_cast<double>(steps);
    const PreScanResult coarse = GrowthPreScan(p, table, steps, coarseSeconds);
    // The step lengths must match exactly; if rounding makes them differ, fullScan stays empty.
    if (steps == p.TotalSteps && coarseSeconds == p.StepSeconds) {
        fullScan = coarse; // a short event's coarse pre-scan is its whole pre-scan
    }
    // The largest growth in one step scales with the step; the final diameter hardly depends
    // on it.
    const double largestStep = coarse.LargestStep * p.StepSeconds / coarseSeconds;
    const double sections = Sections(p, coarse.FinalDiameter, largestStep);
    // Also catches the infinite or NaN count of a particle that does not grow.
    if (!std::isfinite(sections) || sections < FewestSections) {
        return Estimate(p, FewestSections);
    }
    return Estimate(p, sections);
}

} // namespace

double PreScanSeconds(const RunParameters& p) {
    return p.TotalSteps * PreScanStepSeconds * (p.DriftOn ? 2 : 1);
}

RunEstimate EstimateRun(const RunParameters& p, const GrowthTable& table) {
    std::optional<PreScanResult> unused;
    return EstimateFromCoarseScan(p, table, unused);
}

RunEstimate EstimateRun(const RunParameters& p, const SectionGrid& grid) {
    return Estimate(p, grid.SectCount);
}

std::string EstimateText(const RunEstimate& e) {
    std::string time;
    // Minutes are rounded up before the unit is chosen: 11370 s gives 190 min, shown as 3 h 10
    // min, and 3541 s gives 60 min, shown as 1 h 0 min.
    const double minutes = std::ceil(e.Seconds / 60);
    if (e.Seconds < 60) {
        time = "less than a minute";
    } else if (minutes < 60) {
        time = "about " + Number("%.0f", minutes) + " min";
    } else {
        time = "about " + Number("%.0f", std::floor(minutes / 60)) + " h " +
               Number("%.0f", std::fmod(minutes, 60)) + " min";
    }
    return "about " + Number("%.2g", e.SectionSteps) + " section-steps, " +
           Megabytes(e.MemoryBytes) + " of tables, " + time;
}

std::optional<PreScanResult> CheckRunLimits(const RunParameters& p, const GrowthTable& table) {
    const double limit = SetupMemoryLimit();
    // Tested first because it needs no pre-scan: if even the fewest sections do not fit, the
    // coarse scan is spared.
    const RunEstimate fewest = Estimate(p, FewestSections);
    if (fewest.MemoryBytes > limit) {
        RefuseMemory("for its " + Number("%.0f", double(p.TotalSteps)) + " steps alone",
                     fewest.MemoryBytes);
    }
    std::optional<PreScanResult> fullScan;
    const RunEstimate likely = EstimateFromCoarseScan(p, table, fullScan);
    if (likely.MemoryBytes > 2 * limit) {
        RefuseMemory("for about " + Number("%.2g", likely.Sections) + " size sections",
                     likely.MemoryBytes);
    }
    return fullScan;
}

} // namespace quolantor
