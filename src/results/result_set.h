// A set of result files written as one: every file goes to a temporary beside its name first,
// and only when all are complete are they renamed over their names, so that a failure leaves
// the earlier set whole and a finished run leaves the new set whole.
//
// The names a set uses beside a result name, with this process's id so that two programs
// writing one folder never share one, and so that a later run can tell whose they are:
//   T007.xl.<pid>.partial    the new file while it is written
//   T007.xl.<pid>.previous   the earlier file while the set is renamed
//   T007.xl.<pid>.commit     the list of the set's names while it is renamed (first name only)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quolantor {

// Told about the temporaries while they exist, so that an interruption can remove them, and
// about the renaming, which must not be interrupted half-way (the app layer holds back the
// signals meanwhile). Every call comes from the thread that writes the set.
class TemporaryFileWatch {
  public:
    virtual ~TemporaryFileWatch() = default;
    virtual void Created(const std::filesystem::path& temp) = 0; // before it is created
    virtual void Gone(const std::filesystem::path& temp) = 0;    // after it is renamed or removed
    virtual void BeginRenaming() = 0;
    virtual void EndRenaming() = 0;
};

class ResultFileSet {
  public:
    // watch may be null: nobody needs to know.
    ResultFileSet(std::filesystem::path folder, TemporaryFileWatch* watch);
    // Removes the temporaries of a set that was never committed.
    ~ResultFileSet();
    ResultFileSet(const ResultFileSet&) = delete;
    ResultFileSet& operator=(const ResultFileSet&) = delete;

    // Writes content to a new temporary of name, created exclusively: whatever lies under the
    // temporary's name (a planted link, a file) is never written through. A failure (a full
    // disk, a file-size limit) is a Fault naming the file; the temporary is gone then and the
    // set goes on without the name.
    void Add(const std::string& name, std::string_view content);
    // The earlier file of name goes with the commit instead of being replaced (a file of the
    // set that could not be written must not stand beside the new set as if it belonged to it).
    void Drop(const std::string& name);
    // Takes over the files that other, a set of the same folder, has added or dropped, after
    // those of this one, and its warnings: a writer on a thread of its own writes into a set
    // of its own.
    void Absorb(ResultFileSet& other);
    // Renames every temporary over its name, in the order added, and removes the dropped
    // names. If one cannot be renamed, the names renamed so far get their earlier files back
    // and the run faults.
    void Commit();

    // What the writers of the set have to say about their files (a cell cut to fit), for the
    // app layer to show.
    void Warn(std::string text) { warnings_.push_back(std::move(text)); }
    const std::vector<std::string>& Warnings() const { return warnings_; }

    const std::filesystem::path& Folder() const { return folder_; }
    // The temporary that stands for name: "T007.xl.<pid>.partial".
    std::string TemporaryName(const std::string& name) const;
    // Where an earlier file waits during the renaming: "T007.xl.<pid>.previous".
    std::string EarlierName(const std::string& name) const;

  private:
    struct Entry {
        std::string Name;
        bool Replaced = true; // a temporary stands for it; false: dropped
    };
    // One name of the set during the commit.
    struct Step {
        Entry What;
        bool HadEarlier = false; // the earlier file waits under EarlierName
        bool Renamed = false;    // the temporary is under the name
    };
    // Each returns 0 or the error that stops the commit.
    int WriteJournal(const std::filesystem::path& journal, const std::vector<Step>& steps) const;
    int Replace(Step& s);
    // Removes the earlier files of a commit that succeeded, or puts them back.
    void Settle(std::vector<Step>& steps, bool succeeded) const noexcept;
    void RemoveTemporaries() noexcept;

    std::filesystem::path folder_;
    TemporaryFileWatch* watch_;
    std::string pid_;
    std::vector<Entry> entries_; // added or dropped, not yet committed
    std::vector<std::string> warnings_;
};

// Puts right what an interrupted run left in folder (killed while it wrote its set or while
// it renamed it): a set caught half-renamed gets its earlier files back, a temporary of a
// process that is gone is removed, and an earlier file left by a finished renaming is removed.
// Files of a process still running are left alone. Returns one line for each repair, for the
// app layer to show; a repair that fails is a line as well.
std::vector<std::string> RepairInterruptedSets(const std::filesystem::path& folder);

} // namespace quolantor
