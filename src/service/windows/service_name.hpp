#pragma once

#include "service/windows/service_error.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace tovra::service {

// The name under which the SCM knows this service.
inline constexpr std::wstring_view SERVICE_NAME = L"TovraHelperService";

// The name as the nul-terminated string that the service API takes. A name holding a nul
// would silently be cut short there, so it is refused.
boost::system::result<std::wstring, ServiceError> service_name_argument(std::wstring_view name);

}  // namespace tovra::service
