// The smoke pass of the test command (scripts/bench-smoke.sh) runs every benchmark once, briefly,
// to show that each still runs to its end: it measures nothing. The script sets
// SOLVANE_BENCH_SMOKE and asks for no minimum time; a benchmark that fixes its own repetitions or
// minimum time takes them from these, which then answer one repetition and no minimum time.
//
// Header only, for benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>

// True in the smoke pass.
inline bool benchSmokePass()
{
    const char *value = std::getenv("SOLVANE_BENCH_SMOKE");
    return value && *value && *value != '0';
}

// The repetitions of a benchmark that fixes them: `measured`, or one in the smoke pass.
inline int64_t benchIterations(int64_t measured) { return benchSmokePass() ? 1 : measured; }

// The minimum time of a benchmark that fixes it: `seconds`, or next to none in the smoke pass
// (Google Benchmark refuses 0).
inline double benchMinTime(double seconds) { return benchSmokePass() ? 1e-9 : seconds; }
