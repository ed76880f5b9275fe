#include "simulation/prepared_run.h"

#include "input/failures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace quolantor {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::WriteTextFile;

const fs::path BasicExample = fs::path(test::SourceDir) / "examples/basic/quolantorcontrol.txt";

// Value texts replaced in a control text read as the same text written with those values: the
// parameters, the labels and the rest of every line are those of the file.
TEST(PreparedRun, ReplacedValuesReadAsAFileWrittenWithThem) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "c.txt", test::ControlFileText({{14, "5/7"}, {4, "-3.5"}}));
    PreparedRun written = PreparedRun::Read(dir.Path / "c.txt");
    written.Check();
    PreparedRun replaced = PreparedRun::FromText(test::ControlFileText(), "c.txt", dir.Path,
                                                 {{14, "5/7"}, {4, "-3.5"}});
    replaced.Check();
    EXPECT_EQ(replaced.Bytes(), written.Bytes());
    EXPECT_EQ(replaced.Parameters().AirTempC, -3.5);
    EXPECT_EQ(replaced.Parameters().AirTempK, written.Parameters().AirTempK);
    for (int n = 1; n <= ControlLineTotal; ++n) {
        EXPECT_EQ(replaced.Text().Lines[n], written.Text().Lines[n]) << n;
        EXPECT_EQ(replaced.Text().Labels[n], written.Text().Labels[n]) << n;
    }

    // A value that would not stay one value of its line, or a line the file does not have.
    for (const auto& [line, value] : std::map<int, std::string>{{14, "5 7"}, {99, "1"}}) {
        EXPECT_THROW(PreparedRun::FromText(test::ControlFileText(), "c.txt", {}, {{line, value}}),
                     Refusal)
            << line << " " << value;
    }
}

// The stages refuse in their turn: an interval limit is the sizing's, not the check's, so that
// the dialogue asks its questions before it. Warnings carry the place of their line.
TEST(PreparedRun, EachStageRefusesInItsTurn) {
    PreparedRun run =
        PreparedRun::FromText(test::ControlFileText({{1, "14410"}}), "c.txt", fs::path());
    EXPECT_NO_THROW(run.Check());
    try {
        run.Size();
        ADD_FAILURE() << "the sizing did not refuse";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.Words(), "Too many intervals, the limit is 1440.\n");
        EXPECT_EQ(refusal.Kind(), StopKind::Acknowledge);
    }

    PreparedRun unusual =
        PreparedRun::FromText(test::ControlFileText({{95, "0.5"}}), "c.txt", fs::path());
    unusual.Check();
    ASSERT_FALSE(unusual.InputWarnings().empty());
    EXPECT_EQ(unusual.InputWarnings()[0].Line, 95);
    EXPECT_EQ(unusual.Warnings()[0], unusual.InputWarnings()[0].Text + " (c.txt:" +
                                         std::to_string(unusual.Text().FileLines[95]) + ")");
}

// A run into memory: the evolution's failure comes back as its code (a strong ionization with
// one step a minute makes the first failure of the basic example), a set stop flag ends the
// run at its first mark, and a run that completes fills its records.
TEST(PreparedRun, RunsIntoMemoryWithItsFailureOrItsStop) {
    const std::string basic = test::ReadTextFile(BasicExample);
    PreparedRun failing = PreparedRun::FromText(basic, "basic", BasicExample.parent_path(),
                                                {{2, "1"}, {6, "1e4"}, {7, "1e4"}, {8, "1e4"}});
    failing.Check();
    failing.Size();
    SilentProgress silent;
    const RunOutcome failed = failing.Run(silent, 1);
    EXPECT_TRUE(failed.Failed());
    EXPECT_EQ(failed.FailureCode, 1);

    PreparedRun basicRun = PreparedRun::Prepare(BasicExample);
    std::atomic<bool> stop{true};
    EXPECT_THROW(basicRun.Run(silent, 1, &stop), RunStopped);
    stop = false;
    const RunOutcome done = basicRun.Run(silent, 2, &stop);
    ASSERT_FALSE(done.Failed());
    EXPECT_EQ(done.Sim->Grid.SectCount, basicRun.Grid().SectCount);
    double total = 0;
    for (int32_t j = 1; j <= done.Sim->Grid.SectCount; ++j) {
        total += done.Sim->Rec.DistNeu.At(j, basicRun.Parameters().IntervalCount);
    }
    EXPECT_GT(total, 0) << "no neutral particles at the end of the basic event";
}

} // namespace
} // namespace quolantor
