#include "service/windows/service_main.hpp"

#include "service/net/connection_threads.hpp"
#include "service/windows/run_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

namespace tovra::service {
namespace {

// The accept loop runs on `io`, driven by the service thread; the connections run on `threads`.
struct Runtime {
    explicit Runtime(std::size_t connection_threads) : threads(connection_threads) {}

    boost::asio::io_context io{1};
    net::ConnectionThreads threads;
};

DWORD logical_processors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

}  // namespace

std::size_t connection_thread_count(DWORD reported_processors)
{
    return reported_processors == 0 ? 1 : reported_processors;
}

void WINAPI service_main(DWORD, LPWSTR*) noexcept
{
    std::optional<Runtime> runtime;
    try {
        runtime.emplace(connection_thread_count(logical_processors()));
    } catch (const std::exception&) {
        // Without a runtime the service cannot run; the SCM gets no status from this start.
        return;
    }
    boost::asio::co_spawn(runtime->io, run_service(runtime->threads),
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
