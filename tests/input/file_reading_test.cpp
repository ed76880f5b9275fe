/*
 * Builds real files, links, a pipe and a folder in a scratch folder, reads them through
 * ReadBoundedRegularFile with a byte limit, and compares the outcome, the kind named for the path
 * and the bytes. The second test covers failures that come from the system: a read that fails
 * although the open succeeded, and an open that the permissions forbid.
 */
#include "input/file_reading.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quolantor {
namespace {

using test::ScratchFolder;
using test::WriteTextFile;
namespace fs = std::filesystem;
using Outcome = BoundedRead::Outcome;

TEST(ReadBoundedRegularFile, ReadsOnlyRegularFilesWithinTheLimitAndNeverWaits) {
    ScratchFolder dir;
    WriteTextFile(dir.Path / "ten", "0123456789");
    WriteTextFile(dir.Path / "eleven", "0123456789A");
    fs::create_directory(dir.Path / "folder");
    ASSERT_EQ(mkfifo((dir.Path / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir.Path / "ten", dir.Path / "link");
    fs::create_symlink(dir.Path / "gone", dir.Path / "dangling");
    // A symbolic link can be made before its target exists, so loop-a may point at loop-b one step
    // before loop-b is there.
    fs::create_symlink(dir.Path / "loop-b", dir.Path / "loop-a");
    fs::create_symlink(dir.Path / "loop-a", dir.Path / "loop-b");

    struct Case {
        fs::path File;
        Outcome Result;
        std::string Kind;
    };
    const Case cases[] = {
        {dir.Path / "ten", Outcome::Read, ""}, // exactly the limit
        {dir.Path / "link", Outcome::Read, ""},
        {dir.Path / "eleven", Outcome::TooLarge, ""},
        {dir.Path / "missing", Outcome::Missing, ""},
        {dir.Path / "missing" / "below", Outcome::Missing, ""},
        {dir.Path / "folder", Outcome::NotRegular, "a directory"},
        // A pipe without a writer: opened without waiting, and refused.
        {dir.Path / "pipe", Outcome::NotRegular, "a named pipe"},
        {"/dev/zero", Outcome::NotRegular, "a device"},
        {dir.Path / "dangling", Outcome::Unopenable, "a symbolic link to nothing"},
        {dir.Path / "loop-a", Outcome::Unopenable, "a loop of symbolic links"},
    };
    for (const Case& c : cases) {
        const BoundedRead r = ReadBoundedRegularFile(c.File, 10);
        EXPECT_EQ(r.Result, c.Result) << c.File;
        EXPECT_EQ(r.Kind, c.Kind) << c.File;
        // Bytes must be empty for each outcome but Read: the 11 bytes of "eleven" exceed the limit
        // of 10 and give no first 10 bytes either.
        EXPECT_EQ(r.Bytes, c.Result == Outcome::Read ? "0123456789" : "") << c.File;
    }
}

TEST(ReadBoundedRegularFile, AFailingReadAndAFileWithoutPermission) {
    // Reading the start of the own address space fails with an input/output error.
    if (fs::exists("/proc/self/mem")) {
        const BoundedRead r = ReadBoundedRegularFile("/proc/self/mem", 100);
        EXPECT_EQ(r.Result, Outcome::ReadFailed);
        // Kind holds the system's own message for the error number here, EIO, not a kind of file.
        EXPECT_EQ(r.Kind, "Input/output error");
    }
    if (geteuid() != 0) { // root reads every file
        ScratchFolder dir;
        WriteTextFile(dir.Path / "closed", "x");
        // Without permission bits even the owner cannot open the file, so the failure comes at the
        // open and not at the read.
        fs::permissions(dir.Path / "closed", fs::perms::none);
        const BoundedRead r = ReadBoundedRegularFile(dir.Path / "closed", 100);
        EXPECT_EQ(r.Result, Outcome::Unopenable);
        EXPECT_EQ(r.Kind, "Permission denied");
    }
}

} // namespace
} // namespace quolantor
