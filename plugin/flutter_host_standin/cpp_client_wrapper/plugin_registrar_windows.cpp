/*
 * Shares one window procedure callback of the host among all delegates of a registrar. The
 * callback is registered with the first delegate and unregistered with the last, and carries the
 * registrar as its user data. Each message goes to the delegates by ascending identifier until one
 * returns a value.
 */
#include "flutter/plugin_registrar_windows.h"

#include <utility>

namespace flutter {

PluginRegistrarWindows::PluginRegistrarWindows(
    FlutterDesktopPluginRegistrarRef core_registrar)
    : PluginRegistrar(core_registrar) {}

// Leaving this to the base destructor would be too late, as the map is destroyed before that runs.
PluginRegistrarWindows::~PluginRegistrarWindows() {
  // The plugins unregister their delegates as they go, which needs the delegate
  // map.
  ClearPlugins();
}

int PluginRegistrarWindows::RegisterTopLevelWindowProcDelegate(
    WindowProcDelegate delegate) {
  if (window_proc_delegates_.empty()) {
    FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
        registrar(), OnTopLevelWindowProc, this);
  }
  // Identifiers are not reused after an unregistration, so a stale one cannot remove a newer
  // delegate.
  const int proc_id = next_window_proc_delegate_id_++;
  window_proc_delegates_.emplace(proc_id, std::move(delegate));
  return proc_id;
}

void PluginRegistrarWindows::UnregisterTopLevelWindowProcDelegate(int proc_id) {
  // An unknown identifier changes nothing.
  if (window_proc_delegates_.erase(proc_id) == 0) {
    return;
  }
  if (window_proc_delegates_.empty()) {
    FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
        registrar(), OnTopLevelWindowProc);
  }
}

bool PluginRegistrarWindows::OnTopLevelWindowProc(HWND hwnd, UINT message,
                                                  WPARAM wparam, LPARAM lparam,
                                                  void* user_data,
                                                  LRESULT* result) {
  const std::optional<LRESULT> handled =
      static_cast<PluginRegistrarWindows*>(user_data)->offer_to_delegates(
          hwnd, message, wparam, lparam);
  // The result stays unwritten when no delegate took the message.
  if (!handled) {
    return false;
  }
  *result = *handled;
  return true;
}

std::optional<LRESULT> PluginRegistrarWindows::offer_to_delegates(
    HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // A copy: a delegate may unregister itself or register another while it runs.
  const auto delegates = window_proc_delegates_;
  // Since the copy is walked, a delegate unregistered during the pass is still called.
  for (const auto& [proc_id, delegate] : delegates) {
    std::optional<LRESULT> result = delegate(hwnd, message, wparam, lparam);
    if (result) {
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace flutter
