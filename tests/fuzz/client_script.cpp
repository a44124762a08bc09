#include "client_script.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace tovra::fuzz {
namespace {

constexpr std::size_t MAX_READ = 4096;
constexpr std::uint8_t LAST_FAILING_OPERATION = 32;
constexpr std::uint8_t READS_NOTHING = 255;
constexpr std::size_t OUTPUT_READ_UNIT = 61;
constexpr std::uint16_t APPENDS_TO_LOG = 1U << 12;
constexpr std::uint16_t MAKES_ROOM = 1U << 13;
constexpr std::uint16_t AT_ARRIVAL = 1U << 14;

HarnessActions actions_of(std::uint16_t step)
{
    return {.append_log = (step & APPENDS_TO_LOG) != 0,
            .make_room = (step & MAKES_ROOM) != 0,
            .at_arrival = (step & AT_ARRIVAL) != 0};
}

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
        // The length took these two bytes before the actions took its unused bits: earlier
        // inputs keep their reads, and those whose unused bits are clear act as they did.
        const auto step = provider.ConsumeIntegral<std::uint16_t>();
        script.reads.push_back(provider.ConsumeBytesAsString(1 + step % MAX_READ));
        script.actions.push_back(actions_of(step));
    }
    return script;
}

}  // namespace tovra::fuzz
