/*
 * Instantiates BasicConnection over LoopSocket once, matching connection.hpp's extern template
 * declaration.
 */
#include "service/net/connection_impl.hpp"

namespace tovra::net {

template class BasicConnection<LoopSocket>;

}  // namespace tovra::net
