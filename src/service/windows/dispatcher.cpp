#include "host.hpp"
#include "service/windows/service_main.hpp"
#include "service/windows/service_name.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace tovra::service {
namespace {

boost::system::result<void, ServiceError> dispatch_service()
{
    auto name = service_name_argument(SERVICE_NAME);
    if (!name) {
        return {boost::system::in_place_error, name.error()};
    }
    std::array<SERVICE_TABLE_ENTRYW, 2> table{{{name->data(), service_main}, {nullptr, nullptr}}};
    // Returns only when the SCM regards every service of this process as stopped; meanwhile
    // this thread delivers the control requests.
    const BOOL dispatched = StartServiceCtrlDispatcherW(table.data());
    const DWORD error = GetLastError();
    if (!dispatched) {
        return {boost::system::in_place_error, winapi_error(error)};
    }
    return {};
}

}  // namespace

int run_host() noexcept
{
    const auto dispatched = dispatch_service();
    if (!dispatched) {
        const std::string line = "Error: " + render(dispatched.error()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace tovra::service
