#include "service/hub/http/http2_session_impl.hpp"

namespace tovra::hub {

template class BasicHttp2Session<SessionStream, boost::asio::thread_pool::executor_type>;

}  // namespace tovra::hub
