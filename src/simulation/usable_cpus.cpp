/*
 * Finds how many CPUs the process may use as the smaller of two limits: the size of its scheduling
 * affinity mask and the tightest CPU quota of its control groups. UsableCpus counts the mask and
 * asks CgroupCpus, which reads the kernel's quota files and turns each text into a CPU count with
 * CpusOfQuota. A 0 stands for "no limit known" at each stage and so never wins as the smaller
 * limit.
 */
#include "simulation/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace quolantor {

unsigned CpusOfQuota(std::string_view cpuMax) {
    std::istringstream in{std::string(cpuMax)};
    std::string quotaText;
    long long period = 0;
    if (!(in >> quotaText >> period) || period <= 0) {
        return 0;
    }
    long long quota = 0;
    const char* end = quotaText.data() + quotaText.size();
    const auto [ptr, error] = std::from_chars(quotaText.data(), end, quota);
    if (error != std::errc() || ptr != end || quota <= 0) {
        return 0; // "max" or -1: no quota
    }
    // Rounds up, so that part of a CPU counts as one: 150000 in a period of 100000 gives 249999 /
    // 100000 = 2, and 50000 gives 1.
    const long long cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::min<long long>(cpus, MaxRunThreads));
}

namespace {

std::string FileText(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The smallest quota of this process's control group and of those above it (cgroup v2), or
// of its cpu controller (cgroup v1, as a container sees it); 0 when there is none.
unsigned CgroupCpus() {
    unsigned fewest = 0;
    const auto take = [&fewest](unsigned cpus) {
        if (cpus > 0 && (fewest == 0 || cpus < fewest)) {
            fewest = cpus;
        }
    };
    std::istringstream groups(FileText("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) == 0) {
            std::string group = line.substr(3);
            for (;;) {
                take(CpusOfQuota(FileText("/sys/fs/cgroup" + group + "/cpu.max")));
                // Climbs one level a turn: "/a/b", then "/a", then the empty path, where the loop
                // ends.
                const std::size_t slash = group.rfind('/');
                if (group.empty() || slash == std::string::npos) {
                    break;
                }
                group.erase(slash);
            }
        }
    }
    const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_";
    const std::string quota = FileText(v1 + "quota_us");
    if (!quota.empty()) {
        take(CpusOfQuota(quota + " " + FileText(v1 + "period_us")));
    }
    return fewest;
}

} // namespace

unsigned UsableCpus() {
    unsigned cpus = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        cpus = static_cast<unsigned>(CPU_COUNT(&mask));
    }
    const unsigned quota = CgroupCpus();
    if (quota > 0 && (cpus == 0 || quota < cpus)) {
        cpus = quota;
    }
    return cpus;
}

} // namespace quolantor
