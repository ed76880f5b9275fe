// The options of the derived files: --netcdf and --xlsx set their fields, the guard of the
// result files covers Q<N>.nc and Q<N>.xlsx only when they are asked for, and the list of
// saved files names them.
#include "app/cli.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : Entries(folder)) {
        contents[name] = ReadTextFile(folder / name);
    }
    return contents;
}

bool AnyTemporary(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) {
            return true;
        }
    }
    return false;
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
    EXPECT_EQ(Entries(dir.Path).size(), 7u) << ::testing::PrintToString(Entries(dir.Path));
}

// On more threads than one the NetCDF file's tables are built and compressed on threads: the
// dialogue and every file are those of a run on one thread (the workbook is left aside: it
// holds the time it was made).
TEST_F(DerivedFilesRun, ManyThreadsWriteTheFilesAndTheDialogueOfOne) {
    const std::regex processingTime("Processing time [0-9.]+ seconds\\.");
    std::map<std::string, std::string> serialFiles;
    std::string serialOut;
    for (const char* threads : {"1", "4"}) {
        for (const std::string& name : Entries(dir.Path)) {
            if (name != "quolantorcontrol.txt") {
                fs::remove(dir.Path / name);
            }
        }
        const test::RunResult r = RunBinary({"-n", "7", "--netcdf", "--xlsx"}, dir.Path, "\n", 120,
                                            [threads] { setenv("QUOLANTOR_THREADS", threads, 1); });
        ASSERT_EQ(r.ExitStatus, 0) << r.Err;
        std::map<std::string, std::string> files = Contents(dir.Path);
        ASSERT_EQ(files.erase("Q007.xlsx"), 1u);
        const std::string out = std::regex_replace(r.Out, processingTime, "");
        if (serialFiles.empty()) {
            serialFiles = std::move(files);
            serialOut = out;
            continue;
        }
        EXPECT_EQ(out, serialOut);
        for (const auto& [name, content] : serialFiles) {
            EXPECT_TRUE(files[name] == content) << name << " differs on " << threads << " threads";
        }
        EXPECT_EQ(files.size(), serialFiles.size());
    }
}

// A signal at any moment of the writing, with the derived files in the set: the folder holds
// the six files of the earlier run or the six of the new one, never new tables beside old
// derived files, and no temporary.
TEST_F(DerivedFilesRun, ASignalDuringWritingLeavesTheWholeSetWithTheDerivedFiles) {
    const std::vector<std::string> args = {"-n", "7", "-y", "--batch", "--netcdf", "--xlsx"};
    ASSERT_EQ(RunBinary(args, dir.Path, "").ExitStatus, 0);
    auto earlier = Contents(dir.Path);
    WriteTextFile(dir.Path / "quolantorcontrol.txt", ControlFileText({{6, "3"}}));
    ScratchFolder fresh;
    WriteTextFile(fresh.Path / "quolantorcontrol.txt", ControlFileText({{6, "3"}}));
    ASSERT_EQ(RunBinary(args, fresh.Path, "").ExitStatus, 0);
    const auto later = Contents(fresh.Path);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.Path.c_str()) != 0) {
                _exit(126);
            }
            std::vector<const char*> argv = {test::BinaryPath.c_str()};
            for (const std::string& a : args) {
                argv.push_back(a.c_str());
            }
            argv.push_back(nullptr);
            execv(test::BinaryPath.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        int status = 0;
        bool signalled = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!signalled && AnyTemporary(dir.Path)) {
                kill(pid, signal);
                signalled = true;
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + signal)
            << WEXITSTATUS(status);
        auto now = Contents(dir.Path);
        now.erase("quolantorcontrol.txt");
        earlier.erase("quolantorcontrol.txt");
        ASSERT_EQ(now.size(), 6u) << ::testing::PrintToString(Entries(dir.Path));
        // The derived files name their folder, so the new ones are told by differing from the
        // earlier ones; the tables read the same in any folder.
        const bool old = now == earlier;
        bool fresh = true;
        for (const auto& [name, bytes] : now) {
            fresh = fresh && (name[0] == 'Q' ? bytes != earlier.at(name) : bytes == later.at(name));
        }
        EXPECT_TRUE(old || fresh) << "signal " << signal;
        earlier = now;
    }
}

// A derived file that cannot be written (here beyond the file-size limit) costs only itself:
// the tables and the other derived file are saved, the fault is told, the earlier file of
// that name goes with the earlier set, and the status is 1.
TEST_F(DerivedFilesRun, AFailingDerivedFileKeepsTheRestOfTheSet) {
    const std::vector<std::string> args = {"-n", "7", "-y", "--batch", "--netcdf", "--xlsx"};
    ASSERT_EQ(RunBinary(args, dir.Path, "").ExitStatus, 0);
    // A limit that the NetCDF file alone exceeds.
    std::uintmax_t others = 0;
    for (const std::string& name : Entries(dir.Path)) {
        if (name != "Q007.nc") {
            others = std::max(others, fs::file_size(dir.Path / name));
        }
    }
    const std::uintmax_t netcdf = fs::file_size(dir.Path / "Q007.nc");
    ASSERT_GT(netcdf, others + 2);
    const auto limit = static_cast<rlim_t>((netcdf + others) / 2);
    WriteTextFile(dir.Path / "Q007.nc", "earlier");
    WriteTextFile(dir.Path / "T007.xl", "earlier");
    const test::RunResult r = RunBinary(args, dir.Path, "", 120, [limit] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Err, "Quolantor fault: cannot write Q007.nc: File too large; the other result "
                     "files are saved without it\n");
    EXPECT_NE(r.Out.find("Files T007 L007 D007 P007 Q007.xlsx are successfully saved."),
              std::string::npos)
        << r.Out;
    const std::vector<std::string> expected = {"D007.xl",   "L007.txt", "P007.xl",
                                               "Q007.xlsx", "T007.xl",  "quolantorcontrol.txt"};
    EXPECT_EQ(Entries(dir.Path), expected);
    EXPECT_NE(ReadTextFile(dir.Path / "T007.xl"), "earlier");
}

// The workbook is written beside the NetCDF file, on a thread of its own: when both fail,
// both faults are told, the NetCDF file's first as when one is written after the other, and
// the tables are saved.
TEST_F(DerivedFilesRun, BothDerivedFilesFailingAreToldInTheirOrder) {
    const std::vector<std::string> args = {"-n", "7", "-y", "--batch", "--netcdf", "--xlsx"};
    ASSERT_EQ(RunBinary(args, dir.Path, "").ExitStatus, 0);
    std::uintmax_t tables = 0;
    for (const std::string& name : Entries(dir.Path)) {
        if (name[0] != 'Q') {
            tables = std::max(tables, fs::file_size(dir.Path / name));
        }
    }
    const std::uintmax_t derived =
        std::min(fs::file_size(dir.Path / "Q007.nc"), fs::file_size(dir.Path / "Q007.xlsx"));
    ASSERT_GT(derived, tables + 2);
    const auto limit = static_cast<rlim_t>((derived + tables) / 2);
    const test::RunResult r = RunBinary(args, dir.Path, "", 120, [limit] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(r.ExitStatus, 1);
    const std::string first = "Quolantor fault: cannot write Q007.nc: File too large; the other "
                              "result files are saved without it\n";
    const std::string second = "Quolantor fault: cannot write Q007.xlsx: ";
    const std::string end = "; the other result files are saved without it\n";
    ASSERT_GT(r.Err.size(), first.size() + second.size() + end.size()) << r.Err;
    EXPECT_EQ(r.Err.substr(0, first.size()), first) << r.Err;
    EXPECT_EQ(r.Err.substr(first.size(), second.size()), second) << r.Err;
    EXPECT_EQ(r.Err.substr(r.Err.size() - end.size()), end) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
    EXPECT_NE(r.Out.find("Files T007 L007 D007 P007 are successfully saved."), std::string::npos)
        << r.Out;
    const std::vector<std::string> expected = {"D007.xl", "L007.txt", "P007.xl", "T007.xl",
                                               "quolantorcontrol.txt"};
    EXPECT_EQ(Entries(dir.Path), expected);
}

// A link planted where a temporary of the set would be, and a file-size limit below a table's
// size (SIGXFSZ left as the shell leaves it): the link's target stays untouched, and the limit
// is a fault told on standard error with status 1, the earlier set kept, no temporary left.
TEST_F(DerivedFilesRun, NoTemporaryIsWrittenThroughALinkAndASizeLimitIsAFault) {
    ScratchFolder elsewhere;
    WriteTextFile(elsewhere.Path / "precious", "kept");
    fs::create_symlink(elsewhere.Path / "precious", dir.Path / "Q007.nc.partial");
    fs::create_symlink(elsewhere.Path / "precious", dir.Path / "Q007.xlsx.partial");
    const std::vector<std::string> args = {"-n", "7", "-y", "--batch", "--netcdf", "--xlsx"};
    test::RunResult r = RunBinary(args, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    EXPECT_EQ(ReadTextFile(elsewhere.Path / "precious"), "kept");
    EXPECT_FALSE(fs::is_symlink(dir.Path / "Q007.nc"));
    EXPECT_FALSE(fs::is_symlink(dir.Path / "Q007.xlsx"));
    EXPECT_FALSE(AnyTemporary(dir.Path));

    const auto earlier = Contents(dir.Path);
    WriteTextFile(dir.Path / "quolantorcontrol.txt", ControlFileText({{6, "3"}}));
    r = RunBinary(args, dir.Path, "", 120, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Err, "Quolantor fault: cannot write T007.xl: File too large\n");
    auto now = Contents(dir.Path);
    now["quolantorcontrol.txt"] = earlier.at("quolantorcontrol.txt");
    EXPECT_EQ(now, earlier);
}

// A run finds what an interrupted one left in its folder and puts it right before it looks
// at its own result names, whatever their number.
TEST_F(DerivedFilesRun, LeftoversOfAnInterruptedRunArePutRightFirst) {
    WriteTextFile(dir.Path / "T001.xl.previous", "earlier T"); // killed between two renames
    WriteTextFile(dir.Path / "Q001.nc.partial", "half");
    const test::RunResult r = RunBinary({"-n", "7", "--batch"}, dir.Path, "");
    EXPECT_EQ(r.ExitStatus, 0) << r.Err;
    EXPECT_EQ(r.Err, "Quolantor: Q001.nc.partial is removed: left by an interrupted run\n"
                     "Quolantor: T001.xl is restored from T001.xl.previous, left by an "
                     "interrupted run\n");
    EXPECT_EQ(ReadTextFile(dir.Path / "T001.xl"), "earlier T");
    EXPECT_FALSE(fs::exists(dir.Path / "Q001.nc.partial"));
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

// A program without its writer module (or without the twin that loads the modules) refuses the
// option in one line before any question or result file; the installed layout (the modules and
// the twin in the library folder) serves as well as the build tree's (beside the program).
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
    const auto refused = [&](const char* option, const std::string& words) {
        const test::RunResult r =
            test::RunProgram(program, {"-n", "7", "-y", option}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 1) << option;
        EXPECT_EQ(r.Out, "") << option;
        ASSERT_FALSE(r.Err.empty()) << option;
        EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err; // one line
        EXPECT_NE(r.Err.find(std::string(option) + words), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(dir.Path / "T007.xl")) << option;
    };
    for (const auto& c : cases) {
        refused(c.Option, " needs the program quolantor-with-writers, which is neither in " +
                              bin.string() + " nor in " + modules.string());
    }
    fs::copy_file(built / "quolantor-with-writers", modules / "quolantor-with-writers");
    for (const auto& c : cases) {
        refused(c.Option, std::string(" needs the module ") + c.Module);

        fs::copy_file(built / c.Module, modules / c.Module);
        const test::RunResult r =
            test::RunProgram(program, {"-n", "7", "-y", "--batch", c.Option}, dir.Path, "");
        EXPECT_EQ(r.ExitStatus, 0) << r.Err;
        EXPECT_TRUE(fs::exists(dir.Path / c.File)) << c.Option;
        fs::remove(dir.Path / "T007.xl");
    }
}

} // namespace
} // namespace quolantor
