#include "service/windows/service_main.hpp"

#include "service/net/connection_workers.hpp"
#include "service/windows/run_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

namespace tovra::service {
namespace {

// The accept loop runs on `io`, driven by the service thread; the connections run on `workers`.
struct Runtime {
    explicit Runtime(std::size_t worker_threads) : workers(worker_threads) {}

    boost::asio::io_context io{1};
    net::ConnectionWorkers workers;
};

DWORD logical_processors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

}  // namespace

std::size_t worker_count(DWORD reported_processors) { return reported_processors == 0 ? 1 : reported_processors; }

void WINAPI service_main(DWORD, LPWSTR*) noexcept
{
    std::optional<Runtime> runtime;
    try {
        runtime.emplace(worker_count(logical_processors()));
    } catch (const std::exception&) {
        // Without a runtime the service cannot run; the SCM gets no status from this start.
        return;
    }
    boost::asio::co_spawn(runtime->io, run_service(runtime->workers),
                          [](std::exception_ptr failure, const ServiceOutcome&) {
                              // An exception here is an internal failure (memory, threads);
                              // rethrown out of this noexcept function it ends the process.
                              // An error result is dropped: nobody is told of it.
                              if (failure) {
                                  std::rethrow_exception(failure);
                              }
                          });
    runtime->io.run();
}

}  // namespace tovra::service
