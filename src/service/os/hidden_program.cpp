#include "service/os/hidden_program.hpp"

namespace tovra::os {

std::shared_ptr<OutputCollection> OutputCollection::start(const boost::asio::any_io_executor& executor,
                                                          HiddenProgram program, Collected collected)
{
    std::shared_ptr<OutputCollection> collection(
        new OutputCollection(executor, std::move(program), std::move(collected)));
    collection->read(collection->output_);
    collection->read(collection->error_);
    collection->wait_for_end();
    return collection;
}

void OutputCollection::cancel() noexcept
{
    collected_ = nullptr;
    output_.reader.cancel();
    error_.reader.cancel();
    cancel_end_wait();
}

// A handler that finds nothing to collect for has come after a cancel, or after the end: it
// leaves everything as it is.
void OutputCollection::read(Output& output)
{
    output.reader.read(output.buffer, [self = shared_from_this(), &output](PipeRead outcome) {
        if (!self->collected_) {
            return;
        }
        if (outcome.kind == PipeRead::Kind::data) {
            output.bytes.append(output.buffer.data(), outcome.count);
            self->read(output);
            return;
        }
        output.open = false;
        self->finish_when_over();
    });
}

void OutputCollection::ended(boost::system::result<std::uint32_t, Error> exit_code)
{
    if (!collected_) {
        return;
    }
    exit_code_ = exit_code;
    finish_when_over();
}

void OutputCollection::finish_when_over()
{
    if (output_.open || error_.open || !exit_code_) {
        return;
    }
    auto collected = std::move(collected_);
    collected_ = nullptr;
    if (!*exit_code_) {
        collected(exit_code_->error());
        return;
    }
    collected(ProgramOutput{std::move(output_.bytes), std::move(error_.bytes), **exit_code_});
}

}  // namespace tovra::os
