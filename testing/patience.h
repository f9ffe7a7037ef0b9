// How long a test may wait for an event that is sure to come.
//
// A test waits for the event itself (a process ending, a signal, a state it polls) and goes on
// the moment it comes; the bound only ends a test whose event never comes, with a message of its
// own rather than CTest's timeout. A bound is written for a Release build on a machine busy with
// other work, many times what the event takes on an idle one; patienceMs scales it by how much
// slower the build's sanitizer runs the code. That factor, SOLVANE_TEST_SLOWDOWN, is defined for
// every test executable by cmake/Solvane.cmake, which scales the tests' CTest timeouts by it too.
//
// No test asserts how long something took: a busy machine makes anything slower, and only the
// end of a wait is certain.
//
// Header only, for tests.
#pragma once

#ifndef SOLVANE_TEST_SLOWDOWN
#error "testing/patience.h is for test executables: solvane_add_tests defines SOLVANE_TEST_SLOWDOWN"
#endif

// How many times slower than a Release build this build runs (1 in a Release tree).
constexpr int kTestSlowdown = SOLVANE_TEST_SLOWDOWN;

// The bound of a wait whose Release bound is releaseMs, in this build.
constexpr int patienceMs(int releaseMs) { return releaseMs * kTestSlowdown; }
