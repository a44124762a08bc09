// "taskbarCreated" on the channel "corvane": what reaches the Dart side when
// the shell broadcasts its message to a real top-level window of the host.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/plugin_host.h"

namespace corvane_host {
namespace {

// The method call "taskbarCreated" with null arguments.
const SentMessage TASKBAR_CREATED = {
    CHANNEL,
    {0x07, 0x0E, 't', 'a', 's', 'k', 'b', 'a', 'r', 'C', 'r', 'e', 'a', 't',
     'e', 'd', 0x00}};
const Bytes WINDOWS_10_ANSWER = {0x00, 0x07, 0x0B, 'W', 'i', 'n', 'd',
                                 'o',  'w',  's',  ' ', '1', '0', '+'};

std::vector<SentMessage> repeated(const SentMessage& message, size_t count) {
  return std::vector<SentMessage>(count, message);
}

// One engine with its top-level window and the plugin registered.
struct HostWithPlugin {
  HostWithPlugin() {
    register_plugin(engine.registrar());
    engine.clear_sent_messages();
  }

  Engine engine;
  TopLevelWindow window{engine};
};

TEST(TaskbarNotificationTest,
     TheBroadcastSendsOneNotificationAndIsLeftUnhandled) {
  const HostWithPlugin host;
  const UINT message = taskbar_created_message();

  broadcast(message);
  EXPECT_EQ(repeated(TASKBAR_CREATED, 1), host.engine.sent_messages());
  EXPECT_EQ(1u, host.window.unhandled_count(message));

  broadcast(message);
  EXPECT_EQ(repeated(TASKBAR_CREATED, 2), host.engine.sent_messages());
  EXPECT_EQ(2u, host.window.unhandled_count(message));
}

struct MessageParameters {
  WPARAM wparam;
  LPARAM lparam;
};

class TaskbarMessageParametersTest
    : public testing::TestWithParam<MessageParameters> {};

TEST_P(TaskbarMessageParametersTest, AnyParametersSendOneNotification) {
  const HostWithPlugin host;
  const UINT message = taskbar_created_message();

  SendMessageW(host.window.get(), message, GetParam().wparam,
               GetParam().lparam);

  EXPECT_EQ(repeated(TASKBAR_CREATED, 1), host.engine.sent_messages());
  EXPECT_EQ(1u, host.window.unhandled_count(message));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, TaskbarMessageParametersTest,
    testing::Values(MessageParameters{0, 0}, MessageParameters{1, -1},
                    MessageParameters{~WPARAM{0}, 0x7FFFFFFF}));

class OtherMessageTest : public testing::TestWithParam<UINT> {};

TEST_P(OtherMessageTest, SendsNothing) {
  const HostWithPlugin host;

  SendMessageW(host.window.get(), GetParam(), 0, 0);

  EXPECT_EQ(std::vector<SentMessage>{}, host.engine.sent_messages());
  EXPECT_EQ(1u, host.window.unhandled_count(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OtherMessageTest,
    testing::Values(UINT{WM_NULL}, UINT{WM_SETTINGCHANGE}, UINT{WM_USER},
                    UINT{WM_APP + 1},
                    registered_message(L"TaskbarButtonCreated")));

TEST(TaskbarNotificationTest, EveryInstanceNotifiesThroughTheNewestEngine) {
  const HostWithPlugin older;
  const HostWithPlugin newer;

  broadcast(taskbar_created_message());

  EXPECT_EQ(std::vector<SentMessage>{}, older.engine.sent_messages());
  EXPECT_EQ(repeated(TASKBAR_CREATED, 2), newer.engine.sent_messages());
}

TEST(TaskbarNotificationTest,
     TwoInstancesOnOneRegistrarShareOneHookAndEachNotifies) {
  const HostWithPlugin host;
  register_plugin(host.engine.registrar());

  EXPECT_EQ(1u, host.engine.window_proc_delegate_count());

  broadcast(taskbar_created_message());

  EXPECT_EQ(repeated(TASKBAR_CREATED, 2), host.engine.sent_messages());
  EXPECT_EQ(1u, host.engine.deliver(method_call("getPlatformVersion", {0x00}))
                    .response_count);
}

TEST(TaskbarNotificationTest, ADestroyedRegistrarNoLongerHooksTheWindow) {
  const HostWithPlugin host;
  const UINT message = taskbar_created_message();
  ASSERT_EQ(1u, host.engine.window_proc_delegate_count());

  host.engine.destroy_registrar();
  broadcast(message);

  EXPECT_EQ(0u, host.engine.window_proc_delegate_count());
  EXPECT_EQ(std::vector<SentMessage>{}, host.engine.sent_messages());
  EXPECT_EQ(1u, host.window.unhandled_count(message));
}

// Takes over the heap blocks freed last with a pattern that makes no valid
// address, so that a use of a destroyed object faults instead of passing by
// luck. A fault in the window procedure ends the test, or, where the message
// dispatch swallows it (Wine's does), cuts the procedure short before the
// window's own handling counts the message.
std::vector<Bytes> overwrite_freed_memory() {
  constexpr size_t LARGEST_BLOCK = 512;
  constexpr size_t BLOCKS_PER_SIZE = 64;
  constexpr uint8_t NO_VALID_ADDRESS = 0xCC;
  std::vector<Bytes> blocks;
  for (size_t size = 8; size <= LARGEST_BLOCK; size += 8) {
    for (size_t copy = 0; copy < BLOCKS_PER_SIZE; ++copy) {
      blocks.emplace_back(size, NO_VALID_ADDRESS);
    }
  }
  return blocks;
}

// The older engine's instance may no longer send through the channel of an
// engine that has gone: it sends nothing, until a newer registration gives it a
// channel again.
TEST(TaskbarNotificationTest, InstancesOfOlderEnginesOutliveTheNewestOne) {
  const HostWithPlugin older;
  auto gone = std::make_unique<HostWithPlugin>();
  gone->engine.destroy_registrar();
  const std::vector<Bytes> freed_memory_filler = overwrite_freed_memory();
  const UINT message = taskbar_created_message();

  broadcast(message);
  EXPECT_EQ(std::vector<SentMessage>{}, older.engine.sent_messages());
  EXPECT_EQ(1u, older.window.unhandled_count(message));
  EXPECT_EQ(
      WINDOWS_10_ANSWER,
      older.engine.deliver(method_call("getPlatformVersion", {0x00})).response);
  gone.reset();

  const HostWithPlugin newest;
  broadcast(message);
  EXPECT_EQ(std::vector<SentMessage>{}, older.engine.sent_messages());
  EXPECT_EQ(repeated(TASKBAR_CREATED, 2), newest.engine.sent_messages());
}

}  // namespace
}  // namespace corvane_host
