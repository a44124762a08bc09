#ifndef FLUTTER_HOST_STANDIN_PLUGIN_REGISTRAR_H_
#define FLUTTER_HOST_STANDIN_PLUGIN_REGISTRAR_H_

#include <flutter_plugin_registrar.h>

#include <map>
#include <memory>
#include <vector>

#include "binary_messenger.h"

namespace flutter {

// A plugin's state, kept alive by its registrar for as long as the engine runs.
class Plugin {
 public:
  Plugin() = default;
  virtual ~Plugin() = default;

  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
};

// What an engine offers its plugins: the messenger of its channels, and
// ownership of the plugins themselves.
class PluginRegistrar {
 public:
  // core_registrar and its messenger must stay valid for the life of this
  // object.
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  virtual ~PluginRegistrar();

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }

  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys the plugins. A derived registrar calls this first in its
  // destructor, so that the plugins can still use all of it while they go.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// The process's registrar objects, one per engine registrar handle, each
// dropped when the engine destroys its registrar.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  // The registrar object of registrar_ref, made on the first request for that
  // handle.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    auto found = registrars_.find(registrar_ref);
    if (found == registrars_.end()) {
      found =
          registrars_.emplace(registrar_ref, std::make_unique<T>(registrar_ref))
              .first;
    }
    FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref,
                                                       OnRegistrarDestroyed);
    return static_cast<T*>(found->second.get());
  }

 private:
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(
      FlutterDesktopPluginRegistrarRef registrar_ref);

  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>>
      registrars_;
};

}  // namespace flutter

#endif
