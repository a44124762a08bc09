#include "service/windows/service_main.hpp"

#include "service/runtime/host_runtime.hpp"
#include "service/windows/run_service.hpp"

#include <exception>
#include <optional>

namespace tovra::service {

// An exception out of run_service is an internal failure (memory, threads): rethrown out of
// this noexcept function it ends the process. An error result is dropped: nobody is told of it.
void WINAPI service_main(DWORD, LPWSTR*) noexcept
{
    std::optional<HostRuntime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception&) {
        // Without a runtime the service cannot run; the SCM gets no status from this start.
        return;
    }
    runtime->run(run_service(*runtime));
}

}  // namespace tovra::service
