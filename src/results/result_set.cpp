#include "results/result_set.h"

#include "input/failures.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quolantor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PartialSuffix = ".partial";
constexpr std::string_view PreviousSuffix = ".previous";
constexpr std::string_view JournalSuffix = ".commit";
// Journal lines: the mark, a tab, the name. The mark tells whether an earlier file stood
// under the name when the renaming began.
constexpr char HadEarlierMark = 'E';
constexpr char NoEarlierMark = 'N';

[[noreturn]] void CannotWrite(const std::string& name, int error) {
    throw Fault("cannot write " + name + ": " + std::strerror(error));
}

int CreateExclusively(const fs::path& file) {
    return open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Writes every byte to a new file made for it alone: nothing under that name is followed or
// reused. Something already there can only be a leftover of a process that had this process's
// id before (or a planted link): it is removed, never written through. Returns 0 or the
// error of the first failing call; a file that failed is removed again.
int WriteWhole(const fs::path& file, std::string_view content) {
    int fd = CreateExclusively(file);
    if (fd < 0 && errno == EEXIST && unlink(file.c_str()) == 0) {
        fd = CreateExclusively(file);
    }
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
    if (error != 0) {
        unlink(file.c_str());
    }
    return error;
}

bool Exists(const fs::path& file) {
    struct stat info {};
    return lstat(file.c_str(), &info) == 0;
}

} // namespace

ResultFileSet::ResultFileSet(fs::path folder, TemporaryFileWatch* watch)
    : folder_(std::move(folder)), watch_(watch), pid_(std::to_string(getpid())) {}

ResultFileSet::~ResultFileSet() {
    RemoveTemporaries();
}

std::string ResultFileSet::TemporaryName(const std::string& name) const {
    return name + "." + pid_ + std::string(PartialSuffix);
}

std::string ResultFileSet::EarlierName(const std::string& name) const {
    return name + "." + pid_ + std::string(PreviousSuffix);
}

void ResultFileSet::Add(const std::string& name, std::string_view content) {
    const fs::path temp = folder_ / TemporaryName(name);
    if (watch_ != nullptr) {
        watch_->Created(temp);
    }
    if (const int error = WriteWhole(temp, content); error != 0) {
        if (watch_ != nullptr) {
            watch_->Gone(temp);
        }
        CannotWrite(name, error);
    }
    entries_.push_back({name, true});
}

void ResultFileSet::Drop(const std::string& name) {
    entries_.push_back({name, false});
}

void ResultFileSet::Absorb(ResultFileSet& other) {
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    warnings_.insert(warnings_.end(), other.warnings_.begin(), other.warnings_.end());
    other.entries_.clear();
    other.warnings_.clear();
}

void ResultFileSet::Commit() {
    std::vector<Step> steps;
    for (const Entry& e : entries_) {
        steps.push_back({e});
    }
    if (watch_ != nullptr) {
        watch_->BeginRenaming();
    }
    int error = 0;
    std::string failed;
    if (!steps.empty()) {
        // The journal lets a later run put the folder right if this one is killed half-way.
        const fs::path journal =
            folder_ / (steps.front().What.Name + "." + pid_ + std::string(JournalSuffix));
        if ((error = WriteJournal(journal, steps)) != 0) {
            failed = steps.front().What.Name;
        }
        for (auto s = steps.begin(); error == 0 && s != steps.end(); ++s) {
            if ((error = Replace(*s)) != 0) {
                failed = s->What.Name;
            }
        }
        // Without the journal a later run takes the renaming as finished: it goes before the
        // earlier files of a whole new set, and after those of a failed one are back.
        if (error == 0) {
            unlink(journal.c_str());
        }
        Settle(steps, error == 0);
        if (error != 0) {
            unlink(journal.c_str());
        }
    }
    if (error == 0) {
        entries_.clear();
    }
    if (watch_ != nullptr) {
        watch_->EndRenaming();
    }
    if (error != 0) {
        RemoveTemporaries();
        CannotWrite(failed, error);
    }
}

// Every name of the set, and whether an earlier file stands under it when the renaming begins.
int ResultFileSet::WriteJournal(const fs::path& journal, const std::vector<Step>& steps) const {
    std::string lines;
    for (const Step& s : steps) {
        lines += Exists(folder_ / s.What.Name) ? HadEarlierMark : NoEarlierMark;
        lines += '\t';
        lines += s.What.Name;
        lines += '\n';
    }
    return WriteWhole(journal, lines);
}

// Sets the earlier file of the name aside and renames the temporary over the name.
int ResultFileSet::Replace(Step& s) {
    const fs::path target = folder_ / s.What.Name;
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0) {
        // Only a file or a link is set aside; anything else under a result name (a folder
        // made since the guard looked) stops the set.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            return S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
        }
        if (rename(target.c_str(), (folder_ / EarlierName(s.What.Name)).c_str()) != 0) {
            return errno;
        }
        s.HadEarlier = true;
    }
    if (!s.What.Replaced) {
        return 0;
    }
    if (rename((folder_ / TemporaryName(s.What.Name)).c_str(), target.c_str()) != 0) {
        return errno;
    }
    s.Renamed = true;
    if (watch_ != nullptr) {
        watch_->Gone(folder_ / TemporaryName(s.What.Name));
    }
    return 0;
}

// Either every earlier file goes, or every name gets its earlier file back.
void ResultFileSet::Settle(std::vector<Step>& steps, bool succeeded) const noexcept {
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
        const fs::path target = folder_ / s->What.Name;
        const fs::path earlier = folder_ / EarlierName(s->What.Name);
        if (succeeded) {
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
}

void ResultFileSet::RemoveTemporaries() noexcept {
    for (const Entry& e : entries_) {
        if (!e.Replaced) {
            continue;
        }
        const fs::path temp = folder_ / TemporaryName(e.Name);
        unlink(temp.c_str());
        if (watch_ != nullptr) {
            watch_->Gone(temp);
        }
    }
    entries_.clear();
}

namespace {

// A name a result set writes: a letter, three digits and the extension of its kind.
bool IsResultName(std::string_view name) {
    if (name.size() < 5 || std::string_view("TLDPQ").find(name[0]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 1; i <= 3; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    const std::string_view extension = name.substr(4);
    return extension == ".xl" || extension == ".txt" || extension == ".nc" || extension == ".xlsx";
}

// A file a set leaves beside a result name: "T007.xl.4711.partial", or, from runs that did
// not name the process yet, "T007.xl.partial" (Pid empty).
struct Leftover {
    std::string Name;   // "T007.xl"
    std::string Pid;    // "4711", or empty
    std::string Suffix; // ".partial", ".previous" or ".commit"
    std::string File;   // the leftover's own name
};

std::optional<Leftover> ParseLeftover(const std::string& file) {
    for (const std::string_view suffix : {PartialSuffix, PreviousSuffix, JournalSuffix}) {
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::string stem = file.substr(0, file.size() - suffix.size());
        std::string pid;
        const std::size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot + 1 < stem.size() &&
            std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dot) + 1, stem.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            pid = stem.substr(dot + 1);
            stem.resize(dot);
        }
        if (!IsResultName(stem) || (pid.empty() && suffix == JournalSuffix)) {
            return std::nullopt;
        }
        return Leftover{stem, pid, std::string(suffix), file};
    }
    return std::nullopt;
}

// A process that still runs owns its files; this process's own id left over from an
// earlier process of the same id does not.
bool ProcessRuns(const std::string& pid) {
    if (pid.empty() || pid.size() > 9) {
        return false;
    }
    const pid_t id = static_cast<pid_t>(std::stol(pid));
    if (id <= 0 || id == getpid()) {
        return false;
    }
    return kill(id, 0) == 0 || errno == EPERM;
}

class Repairs {
  public:
    explicit Repairs(fs::path folder) : folder_(std::move(folder)) {}

    // earlier over name: the file that stood there before the interrupted run.
    void Restore(const std::string& earlier, const std::string& name) {
        if (rename((folder_ / earlier).c_str(), (folder_ / name).c_str()) == 0) {
            Say(name + " is restored from " + earlier + ", left by an interrupted run");
        } else {
            Say("cannot restore " + name + " from " + earlier + ": " + std::strerror(errno));
        }
    }
    void Remove(const std::string& file, const std::string& why) {
        if (unlink((folder_ / file).c_str()) == 0) {
            Say(file + " is removed: " + why);
        } else if (errno != ENOENT) {
            Say("cannot remove " + file + ": " + std::strerror(errno));
        }
    }
    bool Exists(const std::string& file) const { return quolantor::Exists(folder_ / file); }
    std::string Read(const std::string& file) const {
        std::ifstream in(folder_ / file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Lines;

  private:
    void Say(const std::string& what) { Lines.push_back("Quolantor: " + what); }
    fs::path folder_;
};

// A set caught while it was renamed goes back to its earlier files, as the run that wrote it
// never finished: every earlier file returns, and a name that had none loses the new file.
void RollBack(Repairs& r, const Leftover& journal) {
    std::istringstream lines(r.Read(journal.File));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 3 || line[1] != '\t' || !IsResultName(line.substr(2))) {
            continue;
        }
        const std::string name = line.substr(2);
        const std::string earlier = name + "." + journal.Pid + std::string(PreviousSuffix);
        const std::string temp = name + "." + journal.Pid + std::string(PartialSuffix);
        if (r.Exists(earlier)) {
            r.Restore(earlier, name);
        } else if (line[0] == NoEarlierMark && !r.Exists(temp)) {
            r.Remove(name, "an interrupted run had written it without the rest of its set");
        }
        r.Remove(temp, "left by an interrupted run");
    }
    r.Remove(journal.File, "left by an interrupted run");
}

} // namespace

std::vector<std::string> RepairInterruptedSets(const fs::path& folder) {
    std::vector<Leftover> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto left = ParseLeftover(it->path().filename().string())) {
            leftovers.push_back(*left);
        }
    }
    std::sort(leftovers.begin(), leftovers.end(),
              [](const Leftover& a, const Leftover& b) { return a.File < b.File; });
    std::map<std::string, bool> runs; // by pid
    auto owned = [&](const Leftover& l) {
        const auto [at, fresh] = runs.try_emplace(l.Pid, false);
        if (fresh) {
            at->second = ProcessRuns(l.Pid);
        }
        return at->second;
    };
    Repairs r(folder);
    for (const Leftover& l : leftovers) {
        if (l.Suffix == JournalSuffix && !owned(l)) {
            RollBack(r, l);
        }
    }
    for (const Leftover& l : leftovers) {
        if (l.Suffix == JournalSuffix || owned(l) || !r.Exists(l.File)) {
            continue;
        }
        if (l.Suffix == PartialSuffix) {
            r.Remove(l.File, "left by an interrupted run");
        } else if (l.Pid.empty()) {
            r.Restore(l.File, l.Name); // no journal tells more: the earlier set comes back
        } else {
            // Without its journal the renaming had finished: the new file is the one.
            r.Remove(l.File, "the run that left it had replaced " + l.Name);
        }
    }
    return std::move(r.Lines);
}

} // namespace quolantor
