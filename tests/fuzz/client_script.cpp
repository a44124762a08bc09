#include "client_script.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace tovra::fuzz {
namespace {

constexpr std::size_t MAX_READ = 4096;
constexpr std::uint8_t LAST_FAILING_OPERATION = 32;

}  // namespace

ClientScript read_client_script(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    ClientScript script;
    const auto failure = provider.ConsumeIntegral<std::uint8_t>();
    if (failure >= 1 && failure <= LAST_FAILING_OPERATION) {
        script.failing_operation = failure - 1;
    }
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_READ);
        script.reads.push_back(provider.ConsumeBytesAsString(length));
    }
    return script;
}

}  // namespace tovra::fuzz
