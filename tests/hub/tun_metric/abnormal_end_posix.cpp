#include "abnormal_end.hpp"

#include <csignal>
#include <cstdlib>

namespace tovra::test {

// SIGKILL, which no handler can catch: a sanitizer's own would turn a SIGSEGV into an
// ordinary exit code.
void end_abnormally()
{
    std::raise(SIGKILL);
    std::abort();
}

}  // namespace tovra::test
