#ifndef CORVANE_TESTS_PLUGIN_HOST_H_
#define CORVANE_TESTS_PLUGIN_HOST_H_

// A test host for corvane_plugin.dll: loads the library as a Flutter host does,
// registers it with engines of the stand-in engine library, and speaks to it
// only in encoded bytes.

#include <standin_engine.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane_host {

using Bytes = std::vector<uint8_t>;

inline constexpr char CHANNEL[] = "corvane";

// A short string in the standard codec: type 7, a one-byte length, the bytes.
Bytes encoded_string(std::string_view text);

// A method call in the standard codec: the name, then the arguments as given.
Bytes method_call(std::string_view method_name, const Bytes& encoded_arguments);

struct Delivery {
  bool handled = false;
  size_t response_count = 0;
  Bytes response;
};

struct SentMessage {
  std::string channel;
  Bytes data;

  bool operator==(const SentMessage&) const = default;
};

// One engine of the stand-in engine library, with its plugin registrar.
class Engine {
 public:
  Engine();
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  StandinEngineRef get() const { return engine_; }
  FlutterDesktopPluginRegistrarRef registrar() const;

  // Plays the Dart side: sends message on channel and collects the responses.
  Delivery deliver(const Bytes& message, const char* channel = CHANNEL) const;

  std::vector<SentMessage> sent_messages() const;
  void clear_sent_messages() const;

  size_t window_proc_delegate_count() const;

  // Shuts the registrar down as the engine does when it ends; the engine stays
  // readable.
  void destroy_registrar() const;

 private:
  StandinEngineRef engine_;
};

// Calls the plugin's export with registrar, loading the library on first use.
// The library then stays loaded until the process ends, as in a host.
void register_plugin(FlutterDesktopPluginRegistrarRef registrar);

HMODULE plugin_module();

// A real top-level window whose procedure offers each message to an engine
// first, the way a Flutter host's window does, and counts the messages left to
// its own handling.
class TopLevelWindow {
 public:
  explicit TopLevelWindow(const Engine& engine);
  ~TopLevelWindow();

  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  HWND get() const { return window_; }

  size_t unhandled_count(UINT message) const;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam);

  StandinEngineRef engine_;
  std::map<UINT, size_t> unhandled_counts_;
  HWND window_ = nullptr;
};

// The message the system assigns to name.
UINT registered_message(const wchar_t* name);

// The message the shell broadcasts when it has created the taskbar.
UINT taskbar_created_message();

// Sends message to every top-level window, as the shell does.
void broadcast(UINT message);

}  // namespace corvane_host

#endif
