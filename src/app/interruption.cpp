#include "app/interruption.h"

#include "input/failures.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quolantor {

namespace {

// The handler may use only async-signal-safe calls, so the temporaries' names wait in fixed
// buffers; a slot's name is complete before its flag is raised and before the file exists.
constexpr std::size_t SlotCount = 16;
// A Ctrl-C, a kill, a closed terminal and a quit key all end the run the same way.
constexpr std::array<int, 4> HandledSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The flags side by side, apart from the names: a run touches the pages of the names it
// writes, not one page for each slot's flag.
std::array<volatile std::sig_atomic_t, SlotCount> SlotUsed{};
std::array<std::array<char, PATH_MAX>, SlotCount> SlotPath{};
pthread_t Writer;
volatile std::sig_atomic_t WriterTid = 0;

void Say(const char* text) {
    const std::size_t length = std::strlen(text); // async-signal-safe since POSIX.1-2008
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return " (SIGINT)";
    case SIGHUP:
        return " (SIGHUP)";
    case SIGQUIT:
        return " (SIGQUIT)";
    default:
        return " (SIGTERM)";
    }
}

extern "C" void OnInterrupt(int signal) {
    // Another thread took the signal: the writer must stop where it is, so it handles it.
    if (static_cast<long>(WriterTid) != syscall(SYS_gettid)) {
        pthread_kill(Writer, signal);
        return;
    }
    bool removed = false;
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (SlotUsed[i] != 0) {
            removed = unlink(SlotPath[i].data()) == 0 || removed;
        }
    }
    char number[4] = {static_cast<char>('0' + signal / 10 % 10),
                      static_cast<char>('0' + signal % 10), 0, 0};
    Say("\nQuolantor: interrupted by signal ");
    Say(signal >= 10 ? number : number + 1);
    Say(SignalName(signal));
    Say(removed ? "; the unfinished result files are removed, the earlier ones are unchanged.\n"
                : " while the result files were written; the folder holds a whole set.\n");
    _exit(128 + signal);
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : HandledSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

InterruptCleanup::InterruptCleanup() {
    Writer = pthread_self();
    WriterTid = static_cast<std::sig_atomic_t>(syscall(SYS_gettid));
    for (volatile std::sig_atomic_t& used : SlotUsed) {
        used = 0;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigfillset(&action.sa_mask); // one handler at a time
    for (std::size_t i = 0; i < HandledSignals.size(); ++i) {
        sigaction(HandledSignals[i], &action, &earlier_[i]);
    }
    // A write beyond the file-size limit then fails with EFBIG, a fault like a full disk,
    // instead of ending the program on the spot with its temporaries left.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &earlierFileSize_);
}

InterruptCleanup::~InterruptCleanup() {
    for (std::size_t i = 0; i < HandledSignals.size(); ++i) {
        sigaction(HandledSignals[i], &earlier_[i], nullptr);
    }
    sigaction(SIGXFSZ, &earlierFileSize_, nullptr);
}

void InterruptCleanup::Created(const std::filesystem::path& temp) {
    const std::string& path = temp.native();
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (SlotUsed[i] == 0) {
            if (path.size() >= SlotPath[i].size()) {
                break;
            }
            std::memcpy(SlotPath[i].data(), path.c_str(), path.size() + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            SlotUsed[i] = 1;
            return;
        }
    }
    throw Fault("cannot keep track of the temporary file " + path);
}

void InterruptCleanup::Gone(const std::filesystem::path& temp) {
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (SlotUsed[i] != 0 && temp.native() == SlotPath[i].data()) {
            SlotUsed[i] = 0;
        }
    }
}

void InterruptCleanup::BeginRenaming() {
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InterruptCleanup::EndRenaming() {
    // A signal that came meanwhile is handled now, with the set complete.
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace quolantor
