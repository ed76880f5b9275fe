/*
 * Exercises DerivedFileSet in a scratch folder: each output is written under its final name plus
 * ".partial" and takes that name only through Commit. The watch handed to the set logs the
 * temporaries and the renaming bracket, so the tests check the order of events as well as the
 * files left on disk.
 */
#include "results/derived_files.h"

#include "input/failures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quolantor {
namespace {

namespace fs = std::filesystem;

struct LoggingWatch final : TemporaryFileWatch {
    std::vector<std::string> Log;
    // Logs the bare file name, so the expected entries don't depend on the scratch folder's path.
    void Note(char sign, const fs::path& temp) {
        std::string entry(1, sign);
        entry += temp.filename().string();
        Log.push_back(entry);
    }
    void Created(const fs::path& temp) override { Note('+', temp); }
    void Gone(const fs::path& temp) override { Note('-', temp); }
    void BeginRenaming() override { Log.push_back("begin"); }
    void EndRenaming() override { Log.push_back("end"); }
};

TEST(DerivedFileSet, RenamesTheTemporariesOnlyWhenCommitted) {
    test::ScratchFolder dir;
    test::WriteTextFile(dir.Path / "Q007.nc", "old nc");
    // Must outlive the sets below: an uncommitted set still reports its temporary gone as it is
    // destroyed.
    LoggingWatch watch;
    {
        DerivedFileSet set(dir.Path, &watch);
        test::WriteTextFile(set.Temporary("Q007.nc"), "new nc");
        // Not committed (a later file failed): the earlier file stays, no temporary is left.
    }
    EXPECT_EQ(test::ReadTextFile(dir.Path / "Q007.nc"), "old nc");
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.nc.partial"));
    EXPECT_EQ(watch.Log, (std::vector<std::string>{"+Q007.nc.partial", "-Q007.nc.partial"}));

    watch.Log.clear();
    {
        DerivedFileSet set(dir.Path, &watch);
        test::WriteTextFile(set.Temporary("Q007.nc"), "new nc");
        test::WriteTextFile(set.Temporary("Q007.xlsx"), "new xlsx");
        set.Commit();
    }
    EXPECT_EQ(test::ReadTextFile(dir.Path / "Q007.nc"), "new nc");
    EXPECT_EQ(test::ReadTextFile(dir.Path / "Q007.xlsx"), "new xlsx");
    // The two final files are the folder's only entries, so no temporary is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 2);
    // A rename is reported as Gone just like a removal, but between begin and end.
    EXPECT_EQ(watch.Log,
              (std::vector<std::string>{"+Q007.nc.partial", "+Q007.xlsx.partial", "begin",
                                        "-Q007.nc.partial", "-Q007.xlsx.partial", "end"}));
}

TEST(DerivedFileSet, AFailedRenameIsAFaultAndLeavesNoTemporary) {
    test::ScratchFolder dir;
    fs::create_directories(dir.Path / "Q007.nc" / "inside"); // a folder no file replaces
    DerivedFileSet set(dir.Path, nullptr);
    test::WriteTextFile(set.Temporary("Q007.nc"), "new nc");
    try {
        set.Commit();
        ADD_FAILURE() << "the rename over a folder succeeded";
    } catch (const Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("cannot write Q007.nc"), std::string::npos);
    }
    // The set is still alive here, so the failed Commit itself removed the temporary, not the
    // destructor.
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.nc.partial"));
    EXPECT_TRUE(fs::is_directory(dir.Path / "Q007.nc" / "inside"));
}

} // namespace
} // namespace quolantor
