/*
 * Looks up the C++ registrar wrapper that the manager keeps for the C handle and registers the
 * plugin with it.
 */
#include "include/corvane/corvane_plugin_c_api.h"

#include <flutter/plugin_registrar_windows.h>

#include "corvane_plugin.h"

void CorvanePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  corvane::CorvanePlugin::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()
          ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
}
