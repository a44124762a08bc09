#ifndef FLUTTER_HOST_STANDIN_FLUTTER_WINDOWS_H_
#define FLUTTER_HOST_STANDIN_FLUTTER_WINDOWS_H_

#include <windows.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

// Offered each message of the host's top-level window; returns true, with
// *result set, only when it has handled the message and no one else may.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND hwnd, UINT message,
                                                 WPARAM wparam, LPARAM lparam,
                                                 void* user_data,
                                                 LRESULT* result);

// Registering the same delegate again replaces its user_data.
FLUTTER_EXPORT void
FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopWindowProcCallback delegate, void* user_data);

FLUTTER_EXPORT void
FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopWindowProcCallback delegate);

#if defined(__cplusplus)
}
#endif

#endif
