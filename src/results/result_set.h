// A set of result files written as one: every file goes to a temporary beside its name first,
// and only when all are complete are they renamed over their names, so that a failure leaves
// the earlier set whole and a finished run leaves the new set whole.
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

    // Writes content to the temporary of name. A failure (a full disk, a file-size limit) is
    // a Fault naming the file; the temporaries written so far go when the set does.
    void Add(const std::string& name, std::string_view content);
    // Renames every temporary over its name, in the order added. If one cannot be renamed,
    // the names renamed so far get their earlier files back and the run faults.
    void Commit();

    // The temporary that stands for name: "T007.xl.partial".
    static std::string TemporaryName(const std::string& name);
    // Where an earlier file waits during the renaming: "T007.xl.previous".
    static std::string EarlierName(const std::string& name);

  private:
    void RemoveTemporaries() noexcept;

    std::filesystem::path folder_;
    TemporaryFileWatch* watch_;
    std::vector<std::string> names_; // added, not yet committed
};

} // namespace quolantor
