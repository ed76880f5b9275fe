// The number of threads a run computes with.
#pragma once

#include "simulation/usable_cpus.h"

#include <string>
#include <string_view>

namespace quolantor {

struct ThreadChoice {
    int Threads = 1;
    std::string Warning; // for standard error: a QUOLANTOR_THREADS that could not be used
};

// `requested` (the --threads value) when positive; else the value of QUOLANTOR_THREADS
// (`environment`, null when unset) when it is a whole number 1..MaxRunThreads; else the
// hardware threads, 1 when unknown (0). A set but unusable QUOLANTOR_THREADS is named in the
// warning. One thread is the serial run.
ThreadChoice ChooseThreads(int requested, const char* environment, unsigned hardwareThreads);

} // namespace quolantor
