#include "app/output_guard.h"

#include <fcntl.h>
#include <istream>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#ifndef QUOLANTOR_MAINTAINER_CONTACT
#define QUOLANTOR_MAINTAINER_CONTACT "quolantor-maintainers@example.org"
#endif

namespace quolantor {

namespace {

bool IsReadOnly(const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
        return false;
    }
    // The permission bits decide even for a user (root) whom access() always lets write.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(file.c_str(), W_OK) != 0;
}

// Another process holds a write lock (fcntl, open-file-description or flock) on the file.
bool HoldsForeignWriteLock(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK; // conflicts only with a write lock
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        return true;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return true;
    }
    flock(fd, LOCK_UN);
    return false;
}

bool IsLocked(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ignored;
    // The lock file an office program keeps beside a document it has open.
    if (std::filesystem::exists(folder / (".~lock." + name + "#"), ignored)) {
        return true;
    }
    const std::filesystem::path file = folder / name;
    // Non-blocking, so that a pipe of that name without a reader is refused, not waited for.
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool locked = HoldsForeignWriteLock(fd);
    close(fd);
    return locked;
}

std::string NonRegularKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

} // namespace

std::string_view MaintainerContact() {
    return QUOLANTOR_MAINTAINER_CONTACT;
}

void CheckOutputFile(Console& con, const std::filesystem::path& folder, char letter,
                     std::string_view fileNumber, OverwritePolicy policy, bool batch) {
    CheckOutputFileNamed(con, folder, ResultFileName(letter, fileNumber), policy, batch);
}

void CheckOutputFileNamed(Console& con, const std::filesystem::path& folder,
                          const std::string& name, OverwritePolicy policy, bool batch) {
    const std::filesystem::path file = folder / name;
    // A result file is written beside its final name and renamed over it, so even an existing
    // file needs a folder that accepts new files; a long run must not end unable to save.
    const bool folderTakesFiles = access(folder.c_str(), W_OK | X_OK) == 0;
    const std::string folderRefusal = "Folder " + folder.string() + " does not accept new files\n";
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) { // no such name, or a link to nothing: a new file
        if (!folderTakesFiles) {
            throw Refusal(StopKind::TryAgain, "\n" + folderRefusal);
        }
        return;
    }
    con.Out << '\n';
    // A folder, pipe or device under a result name would take the whole run only to be
    // found unwritable at its end.
    if (!S_ISREG(info.st_mode)) {
        throw Refusal(StopKind::TryAgain, "File " + name + " exists and is " +
                                              NonRegularKind(info.st_mode) +
                                              ", not a result file\n");
    }
    if (IsReadOnly(file)) {
        throw Refusal(StopKind::TryAgain, "File " + name + " exists and is read-only\n");
    }
    if (IsLocked(folder, name)) {
        throw Refusal(StopKind::TryAgain,
                      "File " + name + " is locked for editing by another program\n");
    }
    if (!folderTakesFiles) {
        throw Refusal(StopKind::TryAgain, folderRefusal);
    }
    if (policy == OverwritePolicy::Ask && batch) {
        throw Refusal(StopKind::TryAgain,
                      "File " + name + " exists, and a batch run asks no question\n", 0,
                      "quolantor: give --overwrite (-y) or --no-overwrite to answer it\n");
    }
    con.Out << name << " exists, owerwrite (y/n)? ";
    if (policy != OverwritePolicy::Ask) {
        con.Out << (policy == OverwritePolicy::Yes ? "y\n" : "n\n");
        if (policy == OverwritePolicy::Yes) {
            return;
        }
        throw Refusal(StopKind::TryAgain, "");
    }
    con.Out.flush();
    std::string answer;
    // An ended input is no consent to overwrite.
    if (!std::getline(con.In, answer)) {
        throw Refusal(StopKind::TryAgain, "");
    }
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back(); // the line end of a CR LF input
    }
    if (answer.empty() || answer == "y" || answer == "Y") {
        return;
    }
    throw Refusal(StopKind::TryAgain, "");
}

void CheckResultFolder(const std::filesystem::path& folder) {
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw Refusal(StopKind::TryAgain,
                      "\nFolder " + folder.string() + " does not accept new files\n");
    }
}

std::string FailureReportWords(int code) {
    return ("\nSorry, this program is not able to process some specific tasks,\n"
            "especially when the ionization rate is very high and the number\n"
            "of evolution steps in a minute is low.\n"
            "\n"
            "You can help to develop the program mailing the failure info\n"
            "and a copy of the control file to " +
            std::string(MaintainerContact()) +
            ".\n"
            "\n"
            "The info is: Failure " +
            std::to_string(code) + " in " + std::string(VersionText) +
            ".\n"
            "\n");
}

} // namespace quolantor

namespace quolantor {

std::string FailureHint(int code) {
    // Codes 8 to 12 are those of 1 to 5 in the drift phase.
    const int main = code >= 8 && code <= 12 ? code - 7 : code;
    std::string what;
    std::string change = "more evolution steps a minute (steps_per_min, control line 2)";
    switch (main) {
    case 1:
    case 2:
        what = std::string("the ") + (main == 1 ? "positive" : "negative") +
               " small ions overshot below zero, and the " + (main == 1 ? "positive" : "negative") +
               " cluster source, lowered to what they could supply, fell below -1000 cm-3 s-1";
        change += ", or lower ionization rates (lines 6-8) or a smaller source (line " +
                  std::to_string(main == 1 ? 14 : 15) + ")";
        break;
    case 3:
    case 4:
    case 5:
        what = std::string("a section of ") +
               (main == 3   ? "positive"
                : main == 4 ? "negative"
                            : "neutral") +
               " particles fell below -1000 cm-3";
        change += "; the step must be short against the particles' loss rates, which the "
                  "ionization rates (lines 6-8) and the background aerosol (lines 43-45) set";
        break;
    case 6:
    case 7:
        what = std::string("the ") + (main == 6 ? "positive" : "negative") +
               " small ions fell below -1000 cm-3 in a drift step before the start";
        change += ", or a smaller collector density or drift distance (lines 51, 46)";
        break;
    default:
        return {};
    }
    const std::string phase = code >= 8   ? " in the drift phase"
                              : main <= 5 ? " in the main evolution"
                                          : "";
    return "quolantor: failure " + std::to_string(code) + ": " + what + phase +
           ": the explicit step is too long for the rates of this run; try " + change +
           ". Every failure code and what to change: docs/model.md, \"Failure codes\" (installed "
           "as share/doc/quolantor/model.md)\n";
}

} // namespace quolantor
