// The derived files (Q007.nc, Q007.xlsx) written by their libraries into temporaries beside
// their names, and renamed over them together once all are complete, so that a failure or an
// interruption leaves the earlier files as they were.
#pragma once

#include "results/result_set.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quolantor {

class DerivedFileSet {
  public:
    // watch may be null: nobody needs to know.
    DerivedFileSet(std::filesystem::path folder, TemporaryFileWatch* watch);
    // Removes the temporaries of a set that was never committed.
    ~DerivedFileSet();
    DerivedFileSet(const DerivedFileSet&) = delete;
    DerivedFileSet& operator=(const DerivedFileSet&) = delete;

    // The temporary that the writer of name creates ("Q007.nc.partial"), told to the watch.
    std::filesystem::path Temporary(const std::string& name);
    // Renames every temporary over its name; a failure is a Fault naming the file.
    void Commit();

  private:
    void RemoveTemporaries() noexcept;

    std::filesystem::path folder_;
    TemporaryFileWatch* watch_;
    std::vector<std::string> names_;
};

} // namespace quolantor
