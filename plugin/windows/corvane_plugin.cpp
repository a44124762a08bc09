#include "corvane_plugin.h"

#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <string>
#include <utility>

namespace corvane {
namespace {

constexpr char CHANNEL_NAME[] = "corvane";
constexpr char GET_PLATFORM_VERSION[] = "getPlatformVersion";
constexpr char TASKBAR_CREATED[] = "taskbarCreated";
// What the shell broadcasts to the top-level windows when it has created the
// taskbar.
constexpr wchar_t TASKBAR_CREATED_MESSAGE_NAME[] = L"TaskbarCreated";

// The channel of the newest registration: every instance sends its
// notifications through it, whichever engine it was registered with.
std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> plugin_channel;
// The messenger that plugin_channel talks through. It is destroyed with its
// registrar, and the channel must go before it does.
flutter::BinaryMessenger* plugin_channel_messenger = nullptr;

bool is_windows_10_or_later() {
  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof(wanted);
  wanted.dwMajorVersion = 10;
  wanted.dwMinorVersion = 0;
  wanted.wServicePackMajor = 0;
  DWORDLONG conditions = 0;
  conditions =
      VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions =
      VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions =
      VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  // The system compares with the newest version that the host's manifest
  // declares itself compatible with, so a host without Windows 10 in its
  // manifest learns an older one. Zero, for ERROR_OLD_WIN_VERSION or any other
  // reason, means no newer version is known.
  const BOOL at_least = VerifyVersionInfoW(
      &wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
      conditions);
  return at_least != FALSE;
}

std::string platform_version() {
  std::string version = "Windows ";
  if (is_windows_10_or_later()) {
    version += "10+";
  }
  return version;
}

}  // namespace

void CorvanePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  const flutter::StandardMethodCodec& codec =
      flutter::StandardMethodCodec::GetInstance();
  // In place before the plugin exists: its window procedure delegate sends
  // through it.
  plugin_channel =
      std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
          registrar->messenger(), CHANNEL_NAME, &codec);
  plugin_channel_messenger = registrar->messenger();

  auto plugin = std::make_unique<CorvanePlugin>(registrar);
  plugin_channel->SetMethodCallHandler(
      [plugin_pointer = plugin.get()](
          const flutter::MethodCall<flutter::EncodableValue>& call,
          std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>>
              result) {
        plugin_pointer->OnMethodCall(call, std::move(result));
      });
  registrar->AddPlugin(std::move(plugin));
}

CorvanePlugin::CorvanePlugin(flutter::PluginRegistrarWindows* registrar)
    : registrar_(registrar) {
  // 0 when the system cannot register the name; the notification is then never
  // sent.
  taskbar_created_message_ =
      RegisterWindowMessageW(TASKBAR_CREATED_MESSAGE_NAME);
  window_proc_delegate_id_ = registrar_->RegisterTopLevelWindowProcDelegate(
      [this](HWND, UINT message, WPARAM, LPARAM) {
        return on_top_level_window_message(message);
      });
}

CorvanePlugin::~CorvanePlugin() {
  registrar_->UnregisterTopLevelWindowProcDelegate(window_proc_delegate_id_);
  // The instances of other engines would otherwise send through a destroyed
  // messenger; with the newest engine gone they send nothing.
  if (plugin_channel_messenger == registrar_->messenger()) {
    plugin_channel.reset();
    plugin_channel_messenger = nullptr;
  }
}

void CorvanePlugin::OnMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& method_call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  if (method_call.method_name() != GET_PLATFORM_VERSION) {
    result->NotImplemented();
    return;
  }
  result->Success(flutter::EncodableValue(platform_version()));
}

std::optional<LRESULT> CorvanePlugin::on_top_level_window_message(
    UINT message) {
  // An unregistered name leaves 0, which every WM_NULL would match.
  if (taskbar_created_message_ != 0 && message == taskbar_created_message_ &&
      plugin_channel) {
    plugin_channel->InvokeMethod(TASKBAR_CREATED,
                                 std::make_unique<flutter::EncodableValue>());
  }
  return std::nullopt;
}

}  // namespace corvane
