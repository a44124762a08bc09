// "getPlatformVersion" answers with the Windows version the host is told: built once into
// a host whose manifest declares Windows 10 compatibility and once into a host without one.

#include <gtest/gtest.h>

#include "support/plugin_host.h"

namespace corvane_host {
namespace {

#if CORVANE_HOST_DECLARES_WINDOWS_10
// Success, then the string "Windows 10+".
const Bytes EXPECTED_ANSWER = {0x00, 0x07, 0x0B, 'W', 'i', 'n', 'd', 'o', 'w', 's', ' ', '1', '0', '+'};
#else
// Success, then the string "Windows ".
const Bytes EXPECTED_ANSWER = {0x00, 0x07, 0x08, 'W', 'i', 'n', 'd', 'o', 'w', 's', ' '};
#endif

struct ArgumentsCase {
  const char* name;
  Bytes encoded;
};

Bytes long_string_arguments() {
  // 300 bytes: the size takes the escape 254 and two bytes.
  Bytes encoded{0x07, 0xFE, 0x2C, 0x01};
  encoded.insert(encoded.end(), 300, 'a');
  return encoded;
}

// The arguments start at offset 20, after the 20-byte method name, so 4- and 8-byte
// numbers that follow a type byte or a size byte there need padding.
const ArgumentsCase ARGUMENT_CASES[] = {
    {"Null", {0x00}},
    {"True", {0x01}},
    {"False", {0x02}},
    {"Int32", {0x03, 0x2A, 0x00, 0x00, 0x00}},
    {"Int64", {0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    {"LargeInt", {0x05, 0x03, '1', 'f', 'f'}},
    {"Float64", {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
    {"String", {0x07, 0x02, 'h', 'i'}},
    {"LongString", long_string_arguments()},
    {"Uint8List", {0x08, 0x03, 0x01, 0x02, 0x03}},
    {"Int32List", {0x09, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
    {"Int64List", {0x0A, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"Float64List", {0x0B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
    {"Float32List", {0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
    {"List", {0x0C, 0x02, 0x00, 0x07, 0x01, 'x'}},
    {"ListWithFloat64", {0x0C, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
    {"Map", {0x0D, 0x01, 0x07, 0x01, 'k', 0x03, 0x01, 0x00, 0x00, 0x00}},
    {"EmptyMap", {0x0D, 0x00}},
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

INSTANTIATE_TEST_SUITE_P(StandardCodecTypes,
                         PlatformVersionTest,
                         testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<ArgumentsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace corvane_host
