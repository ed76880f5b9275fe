/*
 * Picks the thread count from three sources in falling priority, and the first usable one ends the
 * search. An oversized request is cut to MaxRunThreads, while an oversized environment value is
 * rejected with a warning.
 */
#include "app/thread_count.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quolantor {

ThreadChoice ChooseThreads(int requested, const char* environment, unsigned hardwareThreads) {
    ThreadChoice choice;
    if (requested > 0) {
        choice.Threads = std::min(requested, MaxRunThreads);
        return choice;
    }
    if (environment != nullptr) {
        const char* end = environment + std::strlen(environment);
        int value = 0;
        // The test ptr == end rejects trailing text: "4x" parses as 4 but stops before the x.
        const auto [ptr, error] = std::from_chars(environment, end, value);
        if (error == std::errc() && ptr == end && value >= 1 && value <= MaxRunThreads) {
            choice.Threads = value;
            return choice;
        }
        choice.Warning = "QUOLANTOR_THREADS=\"" + std::string(environment) +
                         "\" is not a whole number 1.." + std::to_string(MaxRunThreads) +
                         ": the hardware threads are used";
    }
    // Clamping while still unsigned keeps a huge count from turning negative in the cast.
    choice.Threads = std::max(
        1, static_cast<int>(std::min(hardwareThreads, static_cast<unsigned>(MaxRunThreads))));
    return choice;
}

} // namespace quolantor
