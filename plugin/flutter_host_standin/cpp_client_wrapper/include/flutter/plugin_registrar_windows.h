#ifndef FLUTTER_HOST_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_HOST_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>
#include <windows.h>

#include <functional>
#include <map>
#include <optional>

#include "plugin_registrar.h"

namespace flutter {

// Offered each message of the host's top-level window; returns a value only
// when it has handled the message and no one else may.
using WindowProcDelegate = std::function<std::optional<LRESULT>(
    HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)>;

// A registrar with the Windows host's services: delegates for its top-level
// window.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(
      FlutterDesktopPluginRegistrarRef core_registrar);
  ~PluginRegistrarWindows() override;

  PluginRegistrarWindows(const PluginRegistrarWindows&) = delete;
  PluginRegistrarWindows& operator=(const PluginRegistrarWindows&) = delete;

  // Returns the delegate's identifier, counted up from 1 per registrar.
  int RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate);

  void UnregisterTopLevelWindowProcDelegate(int proc_id);

 private:
  static bool OnTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                   LPARAM lparam, void* user_data,
                                   LRESULT* result);

  std::optional<LRESULT> offer_to_delegates(HWND hwnd, UINT message,
                                            WPARAM wparam, LPARAM lparam);

  // Ordered by identifier, the order in which the delegates are offered a
  // message.
  std::map<int, WindowProcDelegate> window_proc_delegates_;
  int next_window_proc_delegate_id_ = 1;
};

}  // namespace flutter

#endif
