#include "results/result_set.h"

#include "input/failures.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotWrite(const std::string& name, int error) {
    throw Fault("cannot write " + name + ": " + std::strerror(error));
}

// Writes every byte to a new file; returns 0 or the error of the first failing call.
int WriteWhole(const fs::path& file, std::string_view content) {
    // O_NOFOLLOW: a link planted under the temporary's name is not written through.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

} // namespace

ResultFileSet::ResultFileSet(fs::path folder, TemporaryFileWatch* watch)
    : folder_(std::move(folder)), watch_(watch) {}

ResultFileSet::~ResultFileSet() {
    RemoveTemporaries();
}

std::string ResultFileSet::TemporaryName(const std::string& name) {
    return name + ".partial";
}

std::string ResultFileSet::EarlierName(const std::string& name) {
    return name + ".previous";
}

void ResultFileSet::Add(const std::string& name, std::string_view content) {
    const fs::path temp = folder_ / TemporaryName(name);
    if (watch_ != nullptr) {
        watch_->Created(temp);
    }
    names_.push_back(name);
    if (const int error = WriteWhole(temp, content); error != 0) {
        CannotWrite(name, error);
    }
}

void ResultFileSet::Commit() {
    struct Step {
        std::string Name;
        bool HadEarlier = false; // the earlier file waits under EarlierName
        bool Renamed = false;    // the temporary is under Name
    };
    std::vector<Step> steps;
    for (const std::string& name : names_) {
        steps.push_back({name});
    }
    if (watch_ != nullptr) {
        watch_->BeginRenaming();
    }
    int error = 0;
    std::string failed;
    for (Step& s : steps) {
        const fs::path target = folder_ / s.Name;
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0) {
            // Only a file or a link is set aside; anything else under a result name (a folder
            // made since the guard looked) stops the set.
            if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
                error = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
            } else if (rename(target.c_str(), (folder_ / EarlierName(s.Name)).c_str()) != 0) {
                error = errno;
            } else {
                s.HadEarlier = true;
            }
        }
        if (error == 0 && rename((folder_ / TemporaryName(s.Name)).c_str(), target.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            failed = s.Name;
            break;
        }
        s.Renamed = true;
        if (watch_ != nullptr) {
            watch_->Gone(folder_ / TemporaryName(s.Name));
        }
    }
    // Either every earlier file goes, or every name gets its earlier file back.
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
        const fs::path target = folder_ / s->Name;
        const fs::path earlier = folder_ / EarlierName(s->Name);
        if (error == 0) {
            if (s->HadEarlier) {
                unlink(earlier.c_str());
            }
            continue;
        }
        if (s->Renamed && !s->HadEarlier) {
            unlink(target.c_str());
        }
        if (s->HadEarlier) {
            rename(earlier.c_str(), target.c_str());
        }
    }
    if (error == 0) {
        names_.clear();
    }
    if (watch_ != nullptr) {
        watch_->EndRenaming();
    }
    if (error != 0) {
        RemoveTemporaries();
        CannotWrite(failed, error);
    }
}

void ResultFileSet::RemoveTemporaries() noexcept {
    for (const std::string& name : names_) {
        const fs::path temp = folder_ / TemporaryName(name);
        unlink(temp.c_str());
        if (watch_ != nullptr) {
            watch_->Gone(temp);
        }
    }
    names_.clear();
}

} // namespace quolantor
