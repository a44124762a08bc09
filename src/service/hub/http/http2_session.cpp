/*
 * Compiles the session's template code once, for the service's socket and thread pool.
 */
#include "service/hub/http/http2_session_impl.hpp"

namespace tovra::hub {

template class BasicHttp2Session<SessionSocket, SlowWorkExecutor>;

}  // namespace tovra::hub
