#ifndef CORVANE_PLUGIN_H_
#define CORVANE_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// Serves the channel "corvane": answers "getPlatformVersion", and tells the
// Dart side "taskbarCreated" when the Windows taskbar has been created anew.
// Owned by its registrar.
class CorvanePlugin : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  explicit CorvanePlugin(flutter::PluginRegistrarWindows* registrar);
  ~CorvanePlugin() override;

  CorvanePlugin(const CorvanePlugin&) = delete;
  CorvanePlugin& operator=(const CorvanePlugin&) = delete;

  // Answers exactly once, before it returns.
  void OnMethodCall(
      const flutter::MethodCall<flutter::EncodableValue>& method_call,
      std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

 private:
  // Passes the taskbar's re-creation on and leaves every message unhandled.
  std::optional<LRESULT> on_top_level_window_message(UINT message);

  int32_t window_proc_delegate_id_ = -1;
  // 0 when the system could not register the message name.
  uint32_t taskbar_created_message_ = 0;
  flutter::PluginRegistrarWindows* registrar_;
};

}  // namespace corvane

#endif
