#include "client_script.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace tovra::fuzz {
namespace {

constexpr std::size_t MAX_READ = 4096;
constexpr std::uint8_t LAST_FAILING_OPERATION = 32;
constexpr std::uint8_t READS_NOTHING = 255;
constexpr std::size_t OUTPUT_READ_UNIT = 61;

}  // namespace

ClientScript read_client_script(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    ClientScript script;
    const auto failure = provider.ConsumeIntegral<std::uint8_t>();
    if (failure >= 1 && failure <= LAST_FAILING_OPERATION) {
        script.failing_operation = failure - 1;
    }
    if (const auto reading = provider.ConsumeIntegral<std::uint8_t>(); reading == READS_NOTHING) {
        script.output_read_per_step = 0;
    } else if (reading > 0) {
        script.output_read_per_step = reading * OUTPUT_READ_UNIT;
    }
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_READ);
        script.reads.push_back(provider.ConsumeBytesAsString(length));
    }
    return script;
}

}  // namespace tovra::fuzz
