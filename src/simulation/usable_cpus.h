// The CPUs this process may use, for the default number of threads of a run and of the jobs
// of a sweep.
#pragma once

#include <string_view>

namespace quolantor {

// The most threads a run takes, from the command line or the environment.
inline constexpr int MaxRunThreads = 1024;

// The CPUs this process may compute on: those of its affinity mask (taskset, a batch
// system's binding), fewer when the CPU quota of its control group allows fewer, rounded up;
// 0 when unknown. The default of --threads and of the sweep's --jobs.
unsigned UsableCpus();

// The CPUs that a control group's quota grants, rounded up, from the text of cgroup v2's
// cpu.max ("200000 100000": 2) or of cgroup v1's quota and period; 0 when there is no quota
// ("max", a negative quota) or the text cannot be read.
unsigned CpusOfQuota(std::string_view cpuMax);

} // namespace quolantor
