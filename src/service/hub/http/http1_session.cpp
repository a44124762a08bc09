/*
 * Instantiates the session for real sockets, matching the header's extern template.
 */
#include "service/hub/http/http1_session_impl.hpp"

namespace tovra::hub {

template class BasicHttp1Session<SessionSocket, SlowWorkExecutor>;

}  // namespace tovra::hub
