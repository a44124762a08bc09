// The channel "corvane" as the Dart side sees it: which calls are answered, and
// how, with one engine and with several.

#include <gtest/gtest.h>

#include <string>

#include "support/plugin_host.h"

namespace corvane_host {
namespace {

const Bytes NULL_ARGUMENTS = {0x00};
// A 0x00 for success, then the type byte 0x07 of a string, its size 0x0B (11) and the 11
// characters.
const Bytes WINDOWS_10_ANSWER = {0x00, 0x07, 0x0B, 'W', 'i', 'n', 'd',
                                 'o',  'w',  's',  ' ', '1', '0', '+'};

Bytes get_platform_version() {
  return method_call("getPlatformVersion", NULL_ARGUMENTS);
}

class NotImplementedTest : public testing::TestWithParam<const char*> {};

// An empty reply is how a method channel says "not implemented". It differs from a channel nobody
// listens on, where handled is false and no response is counted.
TEST_P(NotImplementedTest, AnswersOnceWithAnEmptyReply) {
  const Engine engine;
  register_plugin(engine.registrar());

  const Delivery delivery =
      engine.deliver(method_call(GetParam(), NULL_ARGUMENTS));

  EXPECT_TRUE(delivery.handled);
  EXPECT_EQ(1u, delivery.response_count);
  EXPECT_EQ(Bytes{}, delivery.response);
}

// Near misses in letter case, length and trailing space show that the name must match exactly and
// in full.
INSTANTIATE_TEST_SUITE_P(MethodNames, NotImplementedTest,
                         testing::Values("getplatformversion",
                                         "getPlatformVersion ", "",
                                         "getPlatformVersio",
                                         "GetPlatformVersion",
                                         "taskbarCreated"));

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct UndecodableCase {
  const char* name;
  Bytes message;
};

// Each message fails at a different point of decoding. In NameCutShort the size byte 0x12
// announces 18 characters, but only 3 follow.
const UndecodableCase UNDECODABLE_CASES[] = {
    {"Empty", {}},
    {"NameIsNotAString", {0x03, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {"NameCutShort", {0x07, 0x12, 'g', 'e', 't'}},
    {"UnknownArgumentsType", {0x07, 0x01, 'x', 0x63}},
};

class UndecodableMessageTest : public testing::TestWithParam<UndecodableCase> {
};

TEST_P(UndecodableMessageTest, IsAnsweredNotImplementedWithAComplaint) {
  const Engine engine;
  register_plugin(engine.registrar());

  // Capturing starts after the registration, so only what the delivery prints is compared.
  testing::internal::CaptureStderr();
  const Delivery delivery = engine.deliver(GetParam().message);
  const std::string complaint = testing::internal::GetCapturedStderr();

  // The reply equals the one for an unknown method; the text on stderr is what tells the two
  // apart.
  EXPECT_EQ(1u, delivery.response_count);
  EXPECT_EQ(Bytes{}, delivery.response);
  EXPECT_EQ("Unable to construct method call from message on channel corvane\n",
            complaint);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UndecodableMessageTest, testing::ValuesIn(UNDECODABLE_CASES),
    [](const testing::TestParamInfo<UndecodableCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(MethodChannelTest, ListensOnlyOnItsOwnChannel) {
  const Engine engine;
  register_plugin(engine.registrar());

  // Delivered to names that differ by one added character or by case only, so the lookup must be
  // exact.
  EXPECT_FALSE(engine.deliver(get_platform_version(), "corvane2").handled);
  EXPECT_FALSE(engine.deliver(get_platform_version(), "Corvane").handled);
}

TEST(MethodChannelTest, EachEngineKeepsBeingAnsweredAfterAnotherRegistration) {
  const Engine first;
  register_plugin(first.registrar());
  const Engine second;
  register_plugin(second.registrar());

  // Both engines are alive, and the first is asked only after the second registration. A plugin
  // that answered through the latest registrar alone would leave the first without its response.
  for (const Engine* engine : {&first, &second}) {
    const Delivery delivery = engine->deliver(get_platform_version());
    EXPECT_EQ(1u, delivery.response_count);
    EXPECT_EQ(WINDOWS_10_ANSWER, delivery.response);
  }
}

TEST(MethodChannelTest, ASecondRegistrationWithTheSameRegistrarAnswersOnce) {
  const Engine engine;
  register_plugin(engine.registrar());
  // Uses the same messenger and channel again; the count of 1 below shows that the two
  // registrations do not both answer.
  register_plugin(engine.registrar());

  const Delivery delivery = engine.deliver(get_platform_version());

  EXPECT_EQ(1u, delivery.response_count);
  EXPECT_EQ(WINDOWS_10_ANSWER, delivery.response);
}

TEST(MethodChannelTest, AnEngineStillAnswersAfterANewerOneHasGone) {
  const Engine older;
  register_plugin(older.registrar());
  {
    // Leaving this scope destroys the newer engine and runs its destruction handlers before the
    // older one is asked. State shared between registrations must survive that.
    const Engine newer;
    register_plugin(newer.registrar());
  }

  const Delivery delivery = older.deliver(get_platform_version());

  EXPECT_EQ(1u, delivery.response_count);
  EXPECT_EQ(WINDOWS_10_ANSWER, delivery.response);
}

}  // namespace
}  // namespace corvane_host
