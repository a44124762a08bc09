// "getPlatformVersion" answers with the Windows version the host is told: built
// once into a host whose manifest declares Windows 10 compatibility and once
// into a host without one.

#include <gtest/gtest.h>

#include "support/plugin_host.h"

namespace corvane_host {
namespace {

#if CORVANE_HOST_DECLARES_WINDOWS_10
// Success, then the string "Windows 10+".
const Bytes EXPECTED_ANSWER = {0x00, 0x07, 0x0B, 'W', 'i', 'n', 'd',
                               'o',  'w',  's',  ' ', '1', '0', '+'};
#else
// Success, then the string "Windows ".
const Bytes EXPECTED_ANSWER = {0x00, 0x07, 0x08, 'W', 'i', 'n',
                               'd',  'o',  'w',  's', ' '};
#endif

struct ArgumentsCase {
  const char* name;
  Bytes encoded;
};

// The plugin looks at no argument: one absent and one that holds others stand
// for all the values the codec can carry.
const ArgumentsCase ARGUMENT_CASES[] = {
    {"Null", {0x00}},
    {"Map", {0x0D, 0x01, 0x07, 0x01, 'k', 0x03, 0x01, 0x00, 0x00, 0x00}},
};

class PlatformVersionTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(PlatformVersionTest, AnswersOnceWithTheVersionWhateverTheArguments) {
  const Engine engine;
  register_plugin(engine.registrar());

  const Delivery delivery =
      engine.deliver(method_call("getPlatformVersion", GetParam().encoded));

  EXPECT_TRUE(delivery.handled);
  EXPECT_EQ(1u, delivery.response_count);
  EXPECT_EQ(EXPECTED_ANSWER, delivery.response);
}

INSTANTIATE_TEST_SUITE_P(
    StandardCodecTypes, PlatformVersionTest, testing::ValuesIn(ARGUMENT_CASES),
    [](const testing::TestParamInfo<ArgumentsCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace corvane_host
