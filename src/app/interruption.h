// SIGINT, SIGTERM, SIGHUP and SIGQUIT while the result files are written: the temporaries of
// the set are removed, standard error says so, and the program ends with 128 + the signal
// number. While the temporaries are renamed over the result names the signals wait, so that
// the folder holds either the whole earlier set or the whole new one. SIGXFSZ is ignored
// meanwhile: a file beyond the file-size limit is a write that fails, told as a fault.
#pragma once

#include "results/result_set.h"

#include <array>
#include <csignal>

namespace quolantor {

// Installs the handlers for its lifetime; one at a time, on the thread that writes the set.
class InterruptCleanup : public TemporaryFileWatch {
  public:
    InterruptCleanup();
    ~InterruptCleanup() override;
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    void Created(const std::filesystem::path& temp) override;
    void Gone(const std::filesystem::path& temp) override;
    void BeginRenaming() override;
    void EndRenaming() override;

  private:
    std::array<struct sigaction, 4> earlier_{};
    struct sigaction earlierFileSize_ {};
};

} // namespace quolantor
