#pragma once

#include "service/hub/hub.hpp"

#include <boost/asio/io_context.hpp>

namespace tovra::fuzz {

// A hub whose gate opens no file: whatever path a fuzzer invents, a start is refused with
// the empty digest, as for a file that cannot be read, and nothing is read or started; so
// no program's end is ever waited for, and the hub's loop need not run.
inline hub::Hub& hub_without_files()
{
    static boost::asio::io_context never_run;
    static auto& hub = hub::Hub::create(never_run.get_executor(), {.gate = {.opens_no_file = true}});
    return hub;
}

}  // namespace tovra::fuzz
