#pragma once

#include "service/os/owners.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#if defined(_WIN32)
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include <cstddef>
#include <span>
#include <utility>

namespace tovra::os {

struct PipeRead {
    enum class Kind { data, end, error };
    Kind kind;
    std::size_t count;
};

#if defined(_WIN32)
// The pipe's read end is opened for overlapped I/O (see create_child_pipe): its reads go
// through the event loop's completion port.
using PipeStream = boost::asio::windows::stream_handle;
#else
using PipeStream = boost::asio::posix::stream_descriptor;
#endif

// What a read's completion means for the stream, in the system's terms.
PipeRead pipe_read_outcome(const boost::system::error_code& error, std::size_t count) noexcept;

// The service's end of a child's pipe, read on an executor's event loop: a read holds no
// thread while it waits. One read at a time.
class PipeReader {
public:
    PipeReader(const boost::asio::any_io_executor& executor, UniqueFile read_end)
        : stream_(executor, read_end.release())
    {
    }

    // Reads at most buffer.size() bytes, once some have come or the stream has ended, and
    // calls done(PipeRead) on the executor. The buffer must live until then.
    template <class Done>
    void read(std::span<char> buffer, Done done)
    {
        stream_.async_read_some(
            boost::asio::buffer(buffer.data(), buffer.size()),
            [done = std::move(done)](const boost::system::error_code& error, std::size_t count) mutable {
                done(pipe_read_outcome(error, count));
            });
    }

    // The read under way completes at once, as an error. Before the pipe closes: under Wine,
    // closing a pipe with a read pending completes the read as the end of the stream.
    void cancel() noexcept
    {
        boost::system::error_code ignored;
        stream_.cancel(ignored);
    }

private:
    PipeStream stream_;
};

}  // namespace tovra::os
