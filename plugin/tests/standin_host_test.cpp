// The stand-in host itself: a test of the plugin's answers is only as good as
// the host's record of them. Built as a plugin is, against the client wrapper.

#include <flutter/method_channel.h>
#include <flutter/plugin_registrar.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>
#include <standin_engine.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The call "anything" without arguments, in the standard codec.
const std::vector<uint8_t> CALL = {0x07, 0x08, 'a', 'n', 'y', 't',
                                   'h',  'i',  'n', 'g', 0x00};

TEST(StandinHostTest, CountsEveryAnswerToOneCall) {
  const StandinEngineRef engine = StandinEngineCreate();
  {
    flutter::PluginRegistrar registrar(StandinEngineGetPluginRegistrar(engine));
    const flutter::MethodChannel<flutter::EncodableValue> channel(
        registrar.messenger(), "corvane",
        &flutter::StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(
        [](const flutter::MethodCall<flutter::EncodableValue>&,
           std::unique_ptr<flutter::MethodResult<>> result) {
          result->NotImplemented();
          result->Success(flutter::EncodableValue("late"));
        });

    testing::internal::CaptureStderr();
    StandinDelivery delivery{};
    StandinEngineDeliverMessage(engine, "corvane", CALL.data(), CALL.size(),
                                &delivery);
    const std::string complaint = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(delivery.handled);
    EXPECT_EQ(2u, delivery.response_count);
    EXPECT_EQ(0u, delivery.response_size);
    EXPECT_EQ("Error: a method call was answered more than once.\n", complaint);
  }
  StandinEngineDestroy(engine);
}

}  // namespace
