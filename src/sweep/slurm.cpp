/*
 * Lays a planned sweep out as Slurm job arrays and writes the batch script for it.
 * EstimatedCaseSeconds samples the plan for a mean run time, from which DefaultCasesPerTask can
 * choose how many cases share a task. LayOutArrays then cuts the tasks into arrays that fit the
 * cluster's limit, and SbatchScript and SubmitWords turn that layout into the script and its
 * submit commands. Tasks count from 1 in each array, so a later array also needs its offset,
 * passed in an environment variable, to find its lines in jobs.txt.
 */
#include "sweep/slurm.h"

#include "input/control_file.h"
#include "input/failures.h"
#include "input/growth_table_file.h"
#include "input/parameters.h"
#include "simulation/run_estimate.h"
#include "sweep/csv.h"
#include "sweep/launch.h"
#include "sweep/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace quolantor::sweep {

namespace fs = std::filesystem;

namespace {

// Cases sampled for the estimate of a case's time: enough for a mean, few enough to be quick.
constexpr std::size_t EstimateSample = 8;
// The environment variable that tells a task of a later array where its tasks begin.
constexpr const char* TaskOffsetVariable = "QUOLANTOR_SWEEP_TASK_OFFSET";

// Gives the value of --array: 250 tasks with a limit of 20 become "1-250%20", where the part after
// % caps the tasks running at once. A limit of 0 or less leaves it out.
std::string ArrayText(const SlurmArray& array, int arrayLimit) {
    std::string text = "1-" + std::to_string(array.Tasks);
    if (arrayLimit > 0) {
        text += '%' + std::to_string(arrayLimit);
    }
    return text;
}

} // namespace

// Takes enough cases to fill MinTaskSeconds, but no more than there are. A caseSeconds of 0 means
// that no estimate exists, and then only the array limit holds the number down.
int DefaultCasesPerTask(int caseCount, double caseSeconds, int arrayLimit) {
    const long long cases = std::max(caseCount, 1);
    long long forMinute = cases;
    if (caseSeconds > 0) {
        forMinute = static_cast<long long>(std::ceil(MinTaskSeconds / caseSeconds));
    }
    long long perTask = std::min(forMinute, cases);
    if (arrayLimit > 0) {
        // More cases per task than this would leave some of the allowed slots idle. For 100 cases
        // and a limit of 8, (100 + 7) / 8 = 13 is the most a task takes.
        perTask = std::min(perTask, (cases + arrayLimit - 1) / arrayLimit);
    }
    return static_cast<int>(std::max(perTask, 1LL));
}

// Returns no value when scontrol is missing, too slow or silent about the setting: the error text
// is discarded, and the search then finds nothing in the output. The setting must begin a line to
// match.
std::optional<int> ClusterMaxArraySize() {
    // A cluster that does not answer soon is as good as none: the option's value serves.
    FILE* pipe = popen("timeout 10 scontrol show config 2>/dev/null", "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    pclose(pipe);
    static const std::regex line(R"((^|\n)MaxArraySize\s*=\s*([0-9]+))");
    std::smatch match;
    if (!std::regex_search(text, match, line)) {
        return std::nullopt;
    }
    const auto value = ParseDecimalInteger(match[2].str());
    // Slurm's highest task index is one below MaxArraySize, so a value under 2 leaves no room for
    // tasks that count from 1.
    if (!value || *value < 2) {
        return std::nullopt;
    }
    return *value;
}

// Both divisions round up or cut to the rest: 2500 cases at 1 per task with a maximum of 1001 give
// 1000 tasks an array, so the arrays have offsets 0, 1000 and 2000, and 1000, 1000 and 500 tasks.
// No cases give no arrays.
SlurmLayout LayOutArrays(int caseCount, int casesPerTask, int maxArraySize) {
    SlurmLayout layout;
    layout.CaseCount = caseCount;
    layout.CasesPerTask = std::max(casesPerTask, 1);
    const int tasks = (caseCount + layout.CasesPerTask - 1) / layout.CasesPerTask;
    // At least 1, because the loop below advances by this number and would not end with 0.
    const int perArray = std::max(maxArraySize - 1, 1);
    for (int offset = 0; offset < tasks; offset += perArray) {
        layout.Arrays.push_back({offset, std::min(perArray, tasks - offset)});
    }
    return layout;
}

std::string TimeProblem(const std::string& value) {
    // sbatch's forms: minutes, minutes:seconds, hours:minutes:seconds, days-hours,
    // days-hours:minutes, days-hours:minutes:seconds.
    static const std::regex form(R"([0-9]+(:[0-9]+){0,2}|[0-9]+-[0-9]+(:[0-9]+){0,2})");
    // The whole value must match, which also keeps blanks and line breaks out. SbatchScript writes
    // the option values unquoted and does not check them itself, so they must have passed these
    // checks before.
    return std::regex_match(value, form)
               ? std::string()
               : "--time must be minutes, MM:SS, HH:MM:SS, D-HH, D-HH:MM or D-HH:MM:SS, not \"" +
                     VisibleText(value) + "\"";
}

// Allows one capital unit letter and no leading zero: "4G" and "4096" pass, "0", "4g" and "4GB" do
// not.
std::string MemoryProblem(const std::string& value) {
    static const std::regex form(R"([1-9][0-9]*[KMGT]?)");
    return std::regex_match(value, form)
               ? std::string()
               : "--mem must be a whole number of megabytes, or with K, M, G or T after it "
                 "(4G), not \"" +
                     VisibleText(value) + "\"";
}

// Accepts one name or several: "a,b" passes, "a,,b" does not. The message has no subject, so the
// caller must put the option's name before it.
std::string NameListProblem(const std::string& value) {
    static const std::regex form(R"([A-Za-z0-9_.+-]+(,[A-Za-z0-9_.+-]+)*)");
    return std::regex_match(value, form) ? std::string()
                                         : "must be names of letters, digits and _ . + - "
                                           "apart by commas, not \"" +
                                               VisibleText(value) + "\"";
}

// Needs a layout with at least one array, because the script's own --array line is taken from the
// first.
std::string SbatchScript(const fs::path& dir, const SlurmLayout& layout,
                         const SlurmOptions& options) {
    RefuseControlCharacters(dir, "the sweep folder");
    const std::string d = dir.string();
    // These lines are read by sbatch and not by a shell, so ShellQuote is no help there, and %
    // would start a pattern in the log names.
    if (d.find_first_of(" \t\n%\"'\\") != std::string::npos) {
        throw Refusal(StopKind::Escape,
                      "a Slurm script cannot name the folder " + d +
                          " in its #SBATCH lines: plan the sweep in a folder whose path "
                          "has no blanks, quotes, backslashes or %");
    }
    const std::string logs = d + "/" + LogsFolderName;
    // Only with one case per task and a single array is the task number also the line number in
    // jobs.txt. Then Slurm's logs can share the names N.out and N.err that the script uses for
    // line N; otherwise they get names of their own by job and task.
    const bool taskPerCase = layout.CasesPerTask == 1 && layout.Arrays.size() == 1;
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Quolantor sweep of " + std::to_string(layout.CaseCount) + " cases as ";
    if (layout.Arrays.size() == 1) {
        s += "a Slurm job array: ";
    } else {
        s += std::to_string(layout.Arrays.size()) + " Slurm job arrays: ";
    }
    if (layout.CasesPerTask == 1) {
        s += "task i runs line i of jobs.txt.\n";
    } else {
        s += "task i runs lines " + std::to_string(layout.CasesPerTask) + "(i-1)+1 to " +
             std::to_string(layout.CasesPerTask) + "i of jobs.txt.\n";
    }
    const fs::path script = dir / SbatchFileName;
    // Writes one submit command per array as a comment. With several arrays, the --array on the
    // command line overrides the one in the script, so the same script serves them all.
    for (std::size_t k = 0; k < layout.Arrays.size(); ++k) {
        std::string command;
        for (const std::string& word : SubmitWords(script, layout, k, options)) {
            if (!command.empty()) {
                command += ' ';
            }
            command += ShellQuote(word);
        }
        s += "# Submit with: " + command + "\n";
    }
    s += "#SBATCH --job-name=quolantor-sweep\n";
    s += "#SBATCH --array=" + ArrayText(layout.Arrays.front(), options.ArrayLimit) + "\n";
    s += "#SBATCH --ntasks=1\n";
    s += "#SBATCH --cpus-per-task=1\n";
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"time", options.Time},
          {"mem", options.Mem},
          {"partition", options.Partition},
          {"account", options.Account}}) {
        // An empty option writes no line and so leaves the choice to the cluster's default.
        if (!value.empty()) {
            s += std::string("#SBATCH --") + name + "=" + value + "\n";
        }
    }
    // A resubmitted array adds to the logs of the earlier one instead of truncating them.
    s += "#SBATCH --open-mode=append\n";
    if (taskPerCase) {
        s += "#SBATCH --output=" + logs + "/%a.out\n";
        s += "#SBATCH --error=" + logs + "/%a.err\n";
    } else {
        s += "#SBATCH --output=" + logs + "/task-%A_%a.out\n";
        s += "#SBATCH --error=" + logs + "/task-%A_%a.err\n";
    }
    s += "dir=" + ShellQuote(d) + "\n";
    s += "cases=" + std::to_string(layout.CaseCount) + "\n";
    s += "per_task=" + std::to_string(layout.CasesPerTask) + "\n";
    // A single array is submitted without the variable, so the offset falls back to 0.
    s += "offset=${" + std::string(TaskOffsetVariable) + ":-0}\n";
    // With 10 cases and 4 per task, task 3 starts at (0 + 3 - 1) * 4 + 1 = 9 and its end of 12 is
    // cut to 10. The N.rc file holds "started" while a case runs and its exit code afterwards;
    // only 0 counts as done, so a case that failed or was killed runs again on resubmission. A
    // failing case does not stop the ones after it, but the task ends with the last nonzero code.
    s += R"SH(task=${SLURM_ARRAY_TASK_ID:?this script runs as a Slurm job array task}
first=$(( (offset + task - 1) * per_task + 1 ))
last=$(( first + per_task - 1 ))
if [ "$last" -gt "$cases" ]; then
    last=$cases
fi
if [ "$first" -gt "$cases" ]; then
    echo "jobs.txt has no line $first" >&2
    exit 2
fi
status=0
i=$first
while [ "$i" -le "$last" ]; do
    rc_file="$dir/logs/$i.rc"
    # A case already done is not run again when the array is submitted again.
    if [ "$(cat "$rc_file" 2>/dev/null)" = 0 ]; then
        echo "line $i of jobs.txt is already done"
    else
        line=$(sed -n "${i}p" "$dir/jobs.txt")
        if [ -z "$line" ]; then
            echo "jobs.txt has no line $i" >&2
            exit 2
        fi
        echo started >"$rc_file"
        sh -c "$line" >>"$dir/logs/$i.out" 2>>"$dir/logs/$i.err"
        rc=$?
        echo "$rc" >"$rc_file"
        if [ "$rc" -ne 0 ]; then
            status=$rc
        fi
    fi
    i=$((i + 1))
done
exit "$status"
)SH";
    return s;
}

std::vector<std::string> SubmitWords(const fs::path& script, const SlurmLayout& layout,
                                     std::size_t k, const SlurmOptions& options) {
    std::vector<std::string> words = {"sbatch"};
    if (layout.Arrays.size() > 1) {
        const SlurmArray& array = layout.Arrays[k];
        words.push_back("--array=" + ArrayText(array, options.ArrayLimit));
        // ALL keeps the submitter's environment; naming the variable alone would pass on little
        // else.
        words.push_back("--export=ALL," + std::string(TaskOffsetVariable) + "=" +
                        std::to_string(array.Offset));
    }
    words.push_back(script.string());
    return words;
}

// Returns the mean over the sampled cases, or 0 when there is no usable plan or no sampled case
// can be read, which DefaultCasesPerTask takes as unknown.
double EstimatedCaseSeconds(const fs::path& dir) {
    std::ifstream in(dir / PlanFileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    CsvTable plan;
    try {
        plan = ParseCsv(text.str());
    } catch (const std::exception&) {
        return 0;
    }
    if (plan.Rows.empty() || plan.Header.size() < 2) {
        return 0;
    }
    // Spreads the sample over the whole plan, since neighbouring cases are often alike. The
    // division rounds down, so the sample can exceed 8: 100 rows give a step of 12 and 9 cases,
    // and 15 rows give a step of 1 and all 15.
    const std::size_t step = std::max<std::size_t>(plan.Rows.size() / EstimateSample, 1);
    double total = 0;
    int counted = 0;
    for (std::size_t r = 0; r < plan.Rows.size(); r += step) {
        // Field 1 is the folder column that WritePlan puts after the case name.
        const fs::path folder = dir / plan.Rows[r][1];
        try {
            ControlText control;
            ReadControlFile((folder / CaseControlFileName).string(), control);
            GrowthTable table;
            LoadGrowthTable(folder, table);
            RunParameters p;
            ParseControlLines(control, p);
            DeriveTimeDimensions(p);
            // Added and counted only after every step above has succeeded, so a case that throws
            // affects neither the sum nor the divisor.
            total += EstimateRun(p, table).Seconds;
            ++counted;
        } catch (const std::exception&) {
            continue; // a case its run refuses takes no time
        }
    }
    return counted > 0 ? total / counted : 0;
}

} // namespace quolantor::sweep
