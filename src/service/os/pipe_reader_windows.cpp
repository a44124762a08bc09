#include "service/os/pipe_reader.hpp"

#include <boost/asio/error.hpp>

#include <windows.h>

namespace tovra::os {

// A pipe whose writers have all closed it reports ERROR_BROKEN_PIPE (or ERROR_NO_DATA while
// it is being closed), not a read of zero bytes; a read of zero bytes ends the stream too.
PipeRead pipe_read_outcome(const boost::system::error_code& error, std::size_t count) noexcept
{
    if (error == boost::asio::error::broken_pipe ||
        error == boost::system::error_code(ERROR_NO_DATA, boost::system::system_category()) ||
        error == boost::asio::error::eof) {
        return {PipeRead::Kind::end, 0};
    }
    if (error) {
        return {PipeRead::Kind::error, 0};
    }
    if (count == 0) {
        return {PipeRead::Kind::end, 0};
    }
    return {PipeRead::Kind::data, count};
}

}  // namespace tovra::os
