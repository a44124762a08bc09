/*
 * Refuses a service name that holds a nul and otherwise copies it into an owned string.
 */
#include "service/windows/service_name.hpp"

namespace tovra::service {

boost::system::result<std::wstring, ServiceError> service_name_argument(std::wstring_view name)
{
    if (name.find(L'\0') != std::wstring_view::npos) {
        return argument_has_nul_byte("service name");
    }
    return std::wstring(name);
}

}  // namespace tovra::service
