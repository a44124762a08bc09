#include "abnormal_end.hpp"

#include <windows.h>

#include <cstdlib>

namespace tovra::test {

// The exit code an access violation leaves. A real unhandled exception would start Wine's
// debugger first.
void end_abnormally()
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
    std::abort();
}

}  // namespace tovra::test
