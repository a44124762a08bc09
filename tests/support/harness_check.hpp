#pragma once

#include <cstdio>
#include <cstdlib>

// The targets' own checks walk every byte: kept out of the coverage instrumentation, they
// neither slow the runs down nor count as coverage of the service.
#define HARNESS __attribute__((no_sanitize("coverage")))

namespace tovra::support {

// A broken invariant: says which and ends the run, so that libFuzzer keeps the input as a
// crash. Stays on in every build type, unlike assert.
inline void require(bool holds, const char* invariant)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

}  // namespace tovra::support
