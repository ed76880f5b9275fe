// The number of threads a run computes with.
#pragma once

#include <string>
#include <string_view>

namespace quolantor {

// The most threads a run takes, from the command line or the environment.
inline constexpr int MaxRunThreads = 1024;

struct ThreadChoice {
    int Threads = 1;
    std::string Warning; // for standard error: a QUOLANTOR_THREADS that could not be used
};

// `requested` (the --threads value) when positive; else the value of QUOLANTOR_THREADS
// (`environment`, null when unset) when it is a whole number 1..MaxRunThreads; else the
// hardware threads, 1 when unknown (0). A set but unusable QUOLANTOR_THREADS is named in the
// warning. One thread is the serial run.
ThreadChoice ChooseThreads(int requested, const char* environment, unsigned hardwareThreads);

// The CPUs this process may compute on: those of its affinity mask (taskset, a batch
// system's binding), fewer when the CPU quota of its control group allows fewer, rounded up;
// 0 when unknown. The default of --threads and of the sweep's --jobs.
unsigned UsableCpus();

// The CPUs that a control group's quota grants, rounded up, from the text of cgroup v2's
// cpu.max ("200000 100000": 2) or of cgroup v1's quota and period; 0 when there is no quota
// ("max", a negative quota) or the text cannot be read.
unsigned CpusOfQuota(std::string_view cpuMax);

} // namespace quolantor
