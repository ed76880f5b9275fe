/*
 * Tracks pending temporaries by final name alone and forms both paths anew from the folder when
 * needed. Temporary lists a name, Commit renames and empties the list, and the destructor removes
 * what is still listed.
 */
#include "results/derived_files.h"

#include "input/failures.h"

#include <system_error>
#include <utility>

namespace quolantor {

namespace fs = std::filesystem;

DerivedFileSet::DerivedFileSet(fs::path folder, TemporaryFileWatch* watch)
    : folder_(std::move(folder)), watch_(watch) {}

DerivedFileSet::~DerivedFileSet() {
    RemoveTemporaries();
}

fs::path DerivedFileSet::Temporary(const std::string& name) {
    const fs::path temp = folder_ / ResultFileSet::TemporaryName(name);
    if (watch_ != nullptr) {
        // Told before the writer creates the file, so that it never exists unknown to the watch.
        watch_->Created(temp);
    }
    names_.push_back(name);
    return temp;
}

void DerivedFileSet::Commit() {
    if (watch_ != nullptr) {
        watch_->BeginRenaming();
    }
    std::string failed;
    std::error_code ec;
    for (const std::string& name : names_) {
        const fs::path temp = folder_ / ResultFileSet::TemporaryName(name);
        fs::rename(temp, folder_ / name, ec);
        if (ec) {
            failed = name;
            // Leaving the loop keeps ec for the message; another rename would overwrite it.
            break;
        }
        if (watch_ != nullptr) {
            watch_->Gone(temp);
        }
    }
    if (failed.empty()) {
        names_.clear();
    } else {
        RemoveTemporaries(); // the ones renamed are gone already
    }
    if (watch_ != nullptr) {
        watch_->EndRenaming();
    }
    // Thrown only after EndRenaming, so that a failure also closes what BeginRenaming opened.
    if (!failed.empty()) {
        throw Fault("cannot write " + failed + ": " + ec.message());
    }
}

void DerivedFileSet::RemoveTemporaries() noexcept {
    for (const std::string& name : names_) {
        const fs::path temp = folder_ / ResultFileSet::TemporaryName(name);
        // A temporary never created or already renamed counts as removed.
        std::error_code ignored;
        fs::remove(temp, ignored);
        if (watch_ != nullptr) {
            watch_->Gone(temp);
        }
    }
    names_.clear();
}

} // namespace quolantor
