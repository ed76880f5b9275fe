#include "input/file_reading.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quolantor {

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Why a name that open() refused fails: a symbolic link that leads nowhere is named as such,
// since the name itself exists.
BoundedRead Unopened(const std::filesystem::path& file, int error) {
    BoundedRead r;
    r.Error = error;
    struct stat link {};
    if (error == ENOENT && lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        r.Result = BoundedRead::Outcome::Unopenable;
        r.Kind = "a symbolic link to nothing";
    } else if (error == ENOENT || error == ENOTDIR) {
        r.Result = BoundedRead::Outcome::Missing;
    } else if (error == ELOOP) {
        r.Result = BoundedRead::Outcome::Unopenable;
        r.Kind = "a loop of symbolic links";
    } else {
        r.Result = BoundedRead::Outcome::Unopenable;
        r.Kind = std::strerror(error);
    }
    return r;
}

} // namespace

BoundedRead ReadBoundedRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
    // Non-blocking: opening a named pipe for reading must not wait for a writer.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Unopened(file, errno);
    }
    BoundedRead r;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        r.Result = BoundedRead::Outcome::ReadFailed;
        r.Kind = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        r.Result = BoundedRead::Outcome::NotRegular;
        r.Kind = KindOf(info.st_mode);
    } else {
        r.Result = BoundedRead::Outcome::Read;
        // One byte beyond the limit shows that the file is larger; st_size is only a hint
        // (files under /proc report 0).
        char buffer[65536];
        for (;;) {
            const std::size_t room = maxBytes + 1 - r.Bytes.size();
            const ssize_t got = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                r.Result = BoundedRead::Outcome::ReadFailed;
                r.Kind = std::strerror(errno);
                break;
            }
            if (got == 0) {
                break;
            }
            r.Bytes.append(buffer, static_cast<std::size_t>(got));
            if (r.Bytes.size() > maxBytes) {
                r.Result = BoundedRead::Outcome::TooLarge;
                r.Bytes.clear();
                break;
            }
        }
    }
    close(fd);
    return r;
}

} // namespace quolantor
