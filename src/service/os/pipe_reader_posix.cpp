#include "service/os/pipe_reader.hpp"

#include <boost/asio/error.hpp>

namespace tovra::os {

// Asio reports a read of zero bytes from a stream, the end of a pipe whose writers have all
// closed it, as end of file.
PipeRead pipe_read_outcome(const boost::system::error_code& error, std::size_t count) noexcept
{
    if (error == boost::asio::error::eof) {
        return {PipeRead::Kind::end, 0};
    }
    if (error) {
        return {PipeRead::Kind::error, 0};
    }
    return {PipeRead::Kind::data, count};
}

}  // namespace tovra::os
