/*
 * Ties the plugins and their messenger to the engine's registrar handle: a registrar wraps the
 * handle's messenger and owns its plugins, and the manager's callback destroys the registrar when
 * the engine reports the handle gone.
 */
#include "flutter/plugin_registrar.h"

#include <utility>

#include "binary_messenger_impl.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(
    FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          FlutterDesktopPluginRegistrarGetMessenger(core_registrar))) {}

// Does nothing more if a derived destructor has already cleared the plugins.
PluginRegistrar::~PluginRegistrar() { ClearPlugins(); }

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() { plugins_.clear(); }

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager instance;
  return &instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(
    FlutterDesktopPluginRegistrarRef registrar_ref) {
  auto& registrars = GetInstance()->registrars_;
  const auto found = registrars.find(registrar_ref);
  if (found == registrars.end()) {
    return;
  }
  // Out of the map before it goes, so that its plugins' destructors see a
  // consistent map.
  const std::unique_ptr<PluginRegistrar> registrar = std::move(found->second);
  // The entry holds an empty pointer by now; the registrar itself is destroyed on return, after
  // the erase.
  registrars.erase(found);
}

}  // namespace flutter
