/*
 * Turns a finished simulation into the texts of the T, L, D and P result files and hands them to a
 * file set. The series are derived once and shared by the T, D and P texts, while the L text is
 * built from the parameters, the control text and the grid. Long tables are written in blocks of
 * rows on several threads and joined in row order, so the thread count does not change the text.
 * The spectrum is derived only when the P file is wanted, after the other series, because it uses
 * their section window.
 */
#include "results/result_files.h"

#include "input/failures.h"

#include "physics/constants.h"
#include "results/cell_writers.h"
#include "results/postprocess.h"
#include "results/t_columns.h"
#include "simulation/parallel.h"
#include "simulation/run_growth.h"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view LineEnd = "\r\n";
// Calls visit(line) for every selected column line in file order.
template <typename Visit> void ForEachColumn(const std::vector<int>& lines, Visit visit) {
    for (const int line : lines) {
        visit(line);
    }
}

void AppendInteger(std::string& out, long long v) {
    out += std::to_string(v);
}

// Appends rows first..last of a table, each written by row(text, j). On several threads the
// rows go in blocks, each into a text of its own, joined in order: the same bytes as one pass.
template <typename Row>
void AppendRows(std::string& out, int first, int last, int threads, const Row& row) {
    // Also covers a single row, and an empty range (last below first), which appends nothing.
    if (threads <= 1 || last <= first) {
        for (int j = first; j <= last; ++j) {
            row(out, j);
        }
        return;
    }
    constexpr int BlockRows = 64;
    // Rounds up, so a partial block counts: rows 0 to 64 give (64 + 64) / 64 = 2 blocks, rows
    // 0..63 and row 64 alone.
    const int blocks = (last - first + BlockRows) / BlockRows;
    std::vector<std::string> texts(static_cast<std::size_t>(blocks));
    // Each block appends only to its own text, so no lock is needed as long as row() does nothing
    // but read shared data.
    ParallelFor(threads, 0, blocks, [&](int32_t b, int) {
        std::string& text = texts[static_cast<std::size_t>(b)];
        const int from = first + b * BlockRows;
        for (int j = from; j <= std::min(last, from + BlockRows - 1); ++j) {
            row(text, j);
        }
    });
    for (const std::string& text : texts) {
        out += text;
    }
}

void AppendColumnCells(std::string& row, int line, int j, const RunParameters& p,
                       const Simulation& sim, const ResultSeries& r) {
    // Lines up to LastSingleColumnLine fill one cell; a later line is a fraction group and fills
    // FractionCount cells, matching the headings written by TFileText.
    if (line <= LastSingleColumnLine) {
        WriteCell2Dec(row, ColumnValue(line, j, p, sim, r), p.SentinelLabel);
        return;
    }
    const int c = FractionGroupCharge(line);
    // The whole row is gathered before the first cell is written, because WriteFractionCell
    // receives all the fractions along with the index of the one to write.
    FractionRow values{};
    for (int k = 1; k <= r.FractionCount; ++k) {
        values[k] = r.FracContent[c].At(k, j);
    }
    for (int i = 1; i <= r.FractionCount; ++i) {
        WriteFractionCell(row, p, r, values, i);
    }
}

std::string TFileText(const RunParameters& p, const ControlText& text, const Simulation& sim,
                      const ResultSeries& r, int threads) {
    const std::vector<int> columns = TFileColumnLines(p);
    // Both divisor checks come before any text is built: the time cells divide by TimeUnit, and a
    // selected column with a zero divisor stops the file here.
    if (p.TimeUnit == 0) {
        throw Fault("T file: the time unit of control line 59 is 0");
    }
    ForEachColumn(columns, [&](int line) {
        const int d = DivisorLineOf(line);
        if (d != 0 && p.ColumnDivisor[d] == 0) {
            throw Fault("T file: the divisor of control line " + std::to_string(d) + " is 0");
        }
    });

    std::string out = "time";
    ForEachColumn(columns, [&](int line) {
        out += '\t';
        // A fraction group expands to one heading per fraction. The tab before the first is
        // already written, so the loop adds tabs only from the second on.
        if (IsFractionGroup(ParameterOfLine(line))) {
            const char prefix = FractionGroupPrefix(line);
            for (int k = 1; k <= r.FractionCount; ++k) {
                if (k > 1) {
                    out += '\t';
                }
                out += prefix;
                out += r.FracLabel[k];
            }
            return;
        }
        out += text.Labels[line];
        // A divisor line of 0 means the column has no divisor; otherwise the heading shows it
        // after a slash.
        if (const int d = DivisorLineOf(line); d != 0) {
            out += '/';
            AppendInteger(out, p.ColumnDivisor[d]);
        }
    });
    out += LineEnd;

    // Larger time units need more decimals to keep neighbouring rows apart: none below 15, two
    // from 15, three from 90. With a unit of 60 and records 10 minutes apart, row 3 is 30 / 60,
    // printed as 0.50.
    int width = 1;
    int decimals = 0;
    if (p.TimeUnit >= 90) {
        width = 5;
        decimals = 3;
    } else if (p.TimeUnit >= 15) {
        width = 4;
        decimals = 2;
    }
    AppendRows(out, 0, p.IntervalCount, threads, [&](std::string& row, int j) {
        // Widening j before the multiplication keeps the product from overflowing an int.
        const double minutes = static_cast<double>(static_cast<long long>(j) * p.RecordInterval);
        AppendFixed(row, minutes / p.TimeUnit, width, decimals);
        ForEachColumn(columns, [&](int line) { AppendColumnCells(row, line, j, p, sim, r); });
        row += LineEnd;
    });
    return out;
}

std::string LFileText(const RunParameters& p, const ControlText& text, const GrowthTable& table,
                      const Simulation& sim) {
    const char separator = p.LFileSeparator == LFileSeparatorKind::Blank   ? ' '
                           : p.LFileSeparator == LFileSeparatorKind::Comma ? ','
                                                                           : '\t';
    std::string out;
    // The control lines come first as label=value pairs, followed by values taken from the grid
    // and the parameters.
    for (int i = LFileFirstLine; i <= LFileLastLine; ++i) {
        out += text.Labels[i];
        out += '=';
        out += text.Values[i];
        out += separator;
    }
    out += "sct=";
    AppendInteger(out, sim.Grid.SectCount);
    out += separator;
    out += "max=";
    AppendFixed(out, sim.Grid.DiamMax, 4, 2);
    out += separator;
    // The same label is passed to the cell writers of the T and P files.
    out += "?=";
    out += p.SentinelLabel;
    out += separator;
    out += "unit=";
    AppendFixed(out, p.TimeUnit, 1, 0);
    // A table with a single entry does not get this note.
    if (table.Count > 1) {
        out += " tabulated growth";
    }
    out += LineEnd;
    return out;
}

std::string DFileText(const RunParameters& p, const GrowthTable& table, const ResultSeries& r) {
    const int last = p.IntervalCount;
    const int n = r.FractionCount;
    // The D file shows only the last time point; charged contents get two decimals, neutral ones
    // one.
    auto cells = [&](std::string& out, int k) {
        out += '\t';
        AppendFixed(out, r.FracContent[PositiveCharge].At(k, last), 0, 2);
        out += '\t';
        AppendFixed(out, r.FracContent[NegativeCharge].At(k, last), 0, 2);
        out += '\t';
        AppendFixed(out, r.FracContent[NeutralCharge].At(k, last), 0, 1);
    };
    std::string out;
    if (DiameterLayout(p.RangeKind)) {
        out += "d\tN+\tN-\tN0";
        out += LineEnd;
        for (int k = 1; k <= n; ++k) {
            AppendFixed(out, r.FracMidDiam[k], 0, 3);
            cells(out, k);
            out += LineEnd;
        }
    } else {
        out += "Z\tN+\tN-\tN0\td\tGr_fr";
        out += LineEnd;
        // From the smallest mobility to the largest; the growth rate of a neutral particle at
        // the end of the event, in nm/h.
        for (int k = n; k >= 1; --k) {
            AppendFixed(out, r.FracMidMob[k], 0, 4);
            cells(out, k);
            out += '\t';
            AppendFixed(out, r.FracMidDiam[k], 0, 3);
            out += '\t';
            AppendFixed(out, SecondsPerHour * MainGrowthRate(p, table, r.FracMidDiam[k], 1, 0), 0,
                        3);
            out += LineEnd;
        }
    }
    return out;
}

std::string PFileText(const RunParameters& p, const ResultSeries& r, int threads) {
    // DecadeWidth is 0 until DeriveSpectrum has run, so this also catches a call made too early;
    // the negated test rejects NaN as well.
    if (!(r.DecadeWidth > 0)) {
        throw Fault("P file: the spectrum grid has no width");
    }
    std::string out;
    AppendInteger(out, p.SpectrumPairCode);
    // The fraction diameters appear twice, once for each charge state of the pair.
    for (int group = 0; group < 2; ++group) {
        for (int k = 1; k <= SpectrumFractions; ++k) {
            out += '\t';
            AppendFixed(out, r.SpectrumMid[k], 0, 3);
        }
    }
    out += LineEnd;
    const std::pair<int, int> charges = SpectrumCharges(p.SpectrumPair);
    // A quarter of the run is added ahead of the start. With 10 intervals preRows is 2, so i runs
    // 0..12 and the labels -2..10; labels -2, -1 and 0 all show time point 0.
    const int preRows = p.IntervalCount / 4;
    AppendRows(out, 0, preRows + p.IntervalCount, threads, [&](std::string& row, int i) {
        const int label = i - preRows;
        const int j = label > 0 ? label : 0; // rows before the start repeat time point 0
        AppendInteger(row, label);
        for (int c : {charges.first, charges.second}) {
            for (int k = 1; k <= SpectrumFractions; ++k) {
                // Dividing by the width in decades turns a content into a concentration per decade
                // of diameter: the width is log10(20) / 20, about 0.065, so 100 per cm^3 in a
                // fraction prints as about 1537.
                WriteCell1Dec(row, r.SpectrumContent[c].At(k, j) / r.DecadeWidth, p.SentinelLabel);
            }
        }
        row += LineEnd;
    });
    return out;
}

// One core's time for the work of the result files, rounded from measurements of this
// program: the sums over the sections of one time point (totals, means, fractions and
// spectrum), a section each, and a written cell.
constexpr double DerivedSectionSeconds = 4e-9;
constexpr double WrittenCellSeconds = 45e-9;

// Estimates single-core time as time points times the cost of one point. With 1000 points, 500
// sections and only the P file, that is 1000 * (500 * 4 ns + 51 * 45 ns), about 4.3 ms.
double ResultFilesWorkSeconds(const RunParameters& p, const Simulation& sim) {
    const double points = p.IntervalCount + 1.0;
    double tCells = 1;
    if (p.WantT) {
        ForEachColumn(TFileColumnLines(p), [&](int line) {
            tCells += IsFractionGroup(ParameterOfLine(line)) ? p.FractionCount : 1;
        });
    }
    // Two groups of fraction cells per row, times 1.25 for the extra quarter of rows before the
    // start.
    const double pCells = p.WantP ? 1.25 * 2 * SpectrumFractions : 0;
    return points *
           (sim.Grid.SectCount * DerivedSectionSeconds + (tCells + pCells) * WrittenCellSeconds);
}

} // namespace

std::string ResultFileName(char letter, std::string_view fileNumber) {
    std::string name(1, letter);
    name.append(fileNumber);
    name.append(letter == 'L' ? ".txt" : ".xl");
    return name;
}

void AddResultFiles(ResultFileSet& set, ProgressSink& progress, std::string_view fileNumber,
                    const RunParameters& p, const ControlText& text, const GrowthTable& table,
                    const Simulation& sim, int threads) {
    // The estimate sets how many threads are used; it affects speed, not the values or the text.
    const int workers = ThreadsForWork(threads, ResultFilesWorkSeconds(p, sim));
    auto r = std::make_unique<ResultSeries>();
    DeriveResults(p, sim, *r, workers);
    if (p.WantT) {
        set.Add(ResultFileName('T', fileNumber), TFileText(p, text, sim, *r, workers));
    }
    if (p.WantL) {
        set.Add(ResultFileName('L', fileNumber), LFileText(p, text, table, sim));
        progress.EndRow();
    }
    if (p.WantD) {
        set.Add(ResultFileName('D', fileNumber), DFileText(p, table, *r));
        progress.EndRow();
    }
    if (p.WantP) {
        // Must follow DeriveResults, whose WinLo bounds the sections counted here.
        DeriveSpectrum(p, sim, *r, workers);
        set.Add(ResultFileName('P', fileNumber), PFileText(p, *r, workers));
    }
}

void WriteResultFiles(ProgressSink& progress, const std::filesystem::path& folder,
                      std::string_view fileNumber, const RunParameters& p, const ControlText& text,
                      const GrowthTable& table, const Simulation& sim, int threads) {
    ResultFileSet set(folder, nullptr);
    AddResultFiles(set, progress, fileNumber, p, text, table, sim, threads);
    // Reached only when every wanted text was built; a Fault thrown while adding them leaves
    // before the commit.
    set.Commit();
}

} // namespace quolantor
