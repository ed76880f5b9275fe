// The options of the derived files: --netcdf and --xlsx set their fields, the guard of the
// result files covers Q<N>.nc and Q<N>.xlsx only when they are asked for, and the list of
// saved files names them.
#include "app/cli.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quolantor {
namespace {

namespace fs = std::filesystem;
using test::ControlFileText;
using test::ReadTextFile;
using test::RunBinary;
using test::ScratchFolder;
using test::WriteTextFile;

TEST(DerivedFiles, TheOptionsSetTheirFields) {
    const struct {
        std::vector<std::string> Args;
        bool Netcdf, Xlsx;
    } cases[] = {
        {{}, false, false},
        {{"--netcdf"}, true, false},
        {{"--xlsx", "c.txt"}, false, true},
        {{"--xlsx", "--netcdf"}, true, true},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        const ParsedCommandLine parsed = ParseCommandLine(c.Args, out, err);
        ASSERT_FALSE(parsed.ExitStatus) << err.str();
        EXPECT_EQ(parsed.Options.Netcdf, c.Netcdf);
        EXPECT_EQ(parsed.Options.Xlsx, c.Xlsx);
    }
    std::ostringstream out, err;
    ParseCommandLine({"--help"}, out, err);
    EXPECT_NE(out.str().find("--netcdf"), std::string::npos);
    EXPECT_NE(out.str().find("--xlsx"), std::string::npos);
}

class DerivedFilesRun : public ::testing::Test {
  protected:
    DerivedFilesRun() { WriteTextFile(dir.Path / "quolantorcontrol.txt", ControlFileText()); }
    ScratchFolder dir;
};

TEST_F(DerivedFilesRun, AnExistingDerivedFileIsGuardedOnlyWhenItIsAskedFor) {
    WriteTextFile(dir.Path / "Q007.nc", "old");
    WriteTextFile(dir.Path / "Q007.xlsx", "old");

    // Not asked for: no question, the old files stay.
    test::RunResult r = RunBinary({"-n", "7"}, dir.Path, "\n");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    EXPECT_EQ(r.Out.find("Q007"), std::string::npos) << r.Out;
    EXPECT_EQ(ReadTextFile(dir.Path / "Q007.nc"), "old");

    // Asked for: the same question as for a result file; "n" stops before any computation.
    r = RunBinary({"-n", "7", "--xlsx"}, dir.Path, "y\ny\ny\ny\nn\n");
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_NE(r.Out.find("P007.xl exists, owerwrite (y/n)? \nQ007.xlsx exists, owerwrite (y/n)? "),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("time steps"), std::string::npos);
    EXPECT_EQ(ReadTextFile(dir.Path / "Q007.xlsx"), "old");

    fs::permissions(dir.Path / "Q007.nc", fs::perms::owner_read);
    r = RunBinary({"-n", "7", "-y", "--netcdf"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_NE(r.Out.find("File Q007.nc exists and is read-only"), std::string::npos) << r.Out;

    fs::permissions(dir.Path / "Q007.nc", fs::perms::owner_all);
    r = RunBinary({"-n", "7", "-y", "--netcdf", "--xlsx", "--batch"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    EXPECT_NE(r.Out.find("Files T007 L007 D007 P007 Q007.nc Q007.xlsx are successfully saved."),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(ReadTextFile(dir.Path / "Q007.nc").substr(1, 3), "HDF");  // NetCDF-4 is HDF5
    EXPECT_EQ(ReadTextFile(dir.Path / "Q007.xlsx").substr(0, 2), "PK"); // a zip
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.nc.partial"));
    EXPECT_FALSE(fs::exists(dir.Path / "Q007.xlsx.partial"));
}

// The writers and their libraries are modules beside the program, loaded only when asked
// for: LD_DEBUG=libs makes the dynamic loader name every library it loads, on standard error.
TEST_F(DerivedFilesRun, TheWriterLibrariesAreLoadedOnlyWhenTheirFileIsAskedFor) {
    const auto loaded = [&](const std::vector<std::string>& args) {
        return RunBinary(args, dir.Path, "", 120, [] { setenv("LD_DEBUG", "libs", 1); });
    };
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> Loaded, NotLoaded;
    } cases[] = {
        {{"--version"}, {}, {"libnetcdf", "libhdf5", "libxlsxwriter", "quolantor-"}},
        {{"-n", "7", "-y", "--batch"}, {}, {"libnetcdf", "libhdf5", "libxlsxwriter", "quolantor-"}},
        {{"-n", "7", "-y", "--batch", "--netcdf"},
         {"quolantor-netcdf.so", "libnetcdf"},
         {"libxlsxwriter", "quolantor-xlsx"}},
        {{"-n", "7", "-y", "--batch", "--xlsx"},
         {"quolantor-xlsx.so", "libxlsxwriter"},
         {"libnetcdf", "quolantor-netcdf"}},
    };
    for (const auto& c : cases) {
        const test::RunResult r = loaded(c.Args);
        EXPECT_EQ(r.ExitStatus, 0) << c.Args.back() << r.Err;
        for (const std::string& name : c.Loaded) {
            EXPECT_NE(r.Err.find(name), std::string::npos) << c.Args.back() << ": " << name;
        }
        for (const std::string& name : c.NotLoaded) {
            EXPECT_EQ(r.Err.find(name), std::string::npos) << c.Args.back() << ": " << name;
        }
    }
}

// A program without its writer module refuses the option in one line before any question or
// result file; the installed layout (the modules in the library folder) serves as well as the
// build tree's (beside the program).
TEST_F(DerivedFilesRun, AMissingWriterModuleIsOneLineAndTheInstalledOneServes) {
    const fs::path built = fs::path(QUOLANTOR_BINARY).parent_path();
    const fs::path bin = dir.Path / "bin";
    const fs::path modules = (bin / QUOLANTOR_MODULE_DIR_FROM_PROGRAM).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(modules);
    fs::copy_file(QUOLANTOR_BINARY, bin / "quolantor");
    const std::string program = (bin / "quolantor").string();
    const struct {
        const char* Option;
        const char* Module;
        const char* File;
    } cases[] = {
        {"--netcdf", "quolantor-netcdf.so", "Q007.nc"},
        {"--xlsx", "quolantor-xlsx.so", "Q007.xlsx"},
    };
    for (const auto& c : cases) {
        test::RunResult r = test::RunProgram(program, {"-n", "7", "-y", c.Option}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 1) << c.Option;
        EXPECT_EQ(r.Out, "") << c.Option;
        ASSERT_FALSE(r.Err.empty()) << c.Option;
        EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err; // one line
        EXPECT_NE(r.Err.find(std::string(c.Option) + " needs the module " + c.Module),
                  std::string::npos)
            << r.Err;
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl")) << c.Option;

        fs::copy_file(built / c.Module, modules / c.Module);
        r = test::RunProgram(program, {"-n", "7", "-y", "--batch", c.Option}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 0) << r.Err;
        EXPECT_TRUE(fs::exists(dir.Path / c.File)) << c.Option;
        fs::remove(dir.Path / "T007.xl");
    }
}

} // namespace
} // namespace quolantor
