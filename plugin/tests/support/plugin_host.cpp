#include "plugin_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvane_host {
namespace {

constexpr wchar_t PLUGIN_LIBRARY[] = L"corvane_plugin.dll";
constexpr char PLUGIN_EXPORT[] = "CorvanePluginCApiRegisterWithRegistrar";
constexpr wchar_t WINDOW_CLASS[] = L"CorvaneTestHostWindow";
constexpr uint8_t STRING_TYPE = 0x07;
// The standard codec writes sizes up to 253 in one byte; 254 and 255 in that place announce a
// wider size field.
constexpr size_t LONGEST_ONE_BYTE_SIZE = 253;
// A window of another process that does not answer must not hold a test up for
// long.
constexpr UINT BROADCAST_TIMEOUT_MS = 5000;

using RegisterWithRegistrar = void (*)(FlutterDesktopPluginRegistrarRef);

// Setting up the host is not under test: a failure there ends the run with its
// reason.
[[noreturn]] void host_failure(const char* what, DWORD error) {
  // The code is passed in because callers fetch it right after the failed call, before another
  // call can overwrite it.
  std::fprintf(stderr, "test host: %s failed with error %lu\n", what, error);
  std::fflush(stderr);
  std::abort();
}

// Owns one reference to a loaded library. Copying is deleted because two owners would free the
// same reference twice.
class LoadedModule {
 public:
  explicit LoadedModule(HMODULE module) : module_(module) {}
  ~LoadedModule() { reset(); }

  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  HMODULE get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }

  void reset() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
      // Makes a second reset, such as the destructor's, do nothing.
      module_ = nullptr;
    }
  }

 private:
  HMODULE module_;
};

const LoadedModule& plugin_library() {
  // Loaded at first use and kept until the process ends, so function pointers taken from the
  // library stay valid.
  static const LoadedModule library = [] {
    HMODULE module = LoadLibraryW(PLUGIN_LIBRARY);
    const DWORD error = GetLastError();
    if (module == nullptr) {
      host_failure("LoadLibraryW(corvane_plugin.dll)", error);
    }
    // Built directly in the static variable, which is why a type that can be neither copied nor
    // moved may be returned here.
    return LoadedModule(module);
  }();
  return library;
}

// The address carries no type, so RegisterWithRegistrar must match the export's real signature;
// nothing checks it.
RegisterWithRegistrar plugin_export() {
  const FARPROC address = GetProcAddress(plugin_library().get(), PLUGIN_EXPORT);
  const DWORD error = GetLastError();
  if (address == nullptr) {
    host_failure("GetProcAddress(CorvanePluginCApiRegisterWithRegistrar)",
                 error);
  }
  // Through a plain function pointer type, which converts to any other without
  // a warning.
  return reinterpret_cast<RegisterWithRegistrar>(
      reinterpret_cast<void (*)()>(address));
}

void register_window_class() {
  // The static makes this happen once per process, since registering the same class name again
  // would fail.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    // The default procedure serves while the window is being created, when no TopLevelWindow
    // pointer is stored in it yet.
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    const ATOM atom = RegisterClassExW(&window_class);
    const DWORD error = GetLastError();
    if (atom == 0) {
      host_failure("RegisterClassExW", error);
    }
    return true;
  }();
  static_cast<void>(registered);
}

// The previous value may be 0, so only the error code tells a failure.
void set_window_long(HWND window, int index, LONG_PTR value) {
  // Cleared first because a successful call leaves an older error code standing.
  SetLastError(ERROR_SUCCESS);
  SetWindowLongPtrW(window, index, value);
  const DWORD error = GetLastError();
  if (error != ERROR_SUCCESS) {
    host_failure("SetWindowLongPtrW", error);
  }
}

}  // namespace

Bytes encoded_string(std::string_view text) {
  // A longer text would need the wider size field, so it stops the test run instead of being
  // encoded wrongly.
  if (text.size() > LONGEST_ONE_BYTE_SIZE) {
    std::abort();
  }
  // Type byte, size byte, then the characters: "getPlatformVersion" has 18 of them and starts with
  // 0x07 0x12.
  Bytes encoded(2 + text.size());
  encoded[0] = STRING_TYPE;
  encoded[1] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), encoded.begin() + 2);
  return encoded;
}

// The arguments must already be encoded; they are appended unchanged after the name.
Bytes method_call(std::string_view method_name,
                  const Bytes& encoded_arguments) {
  Bytes encoded = encoded_string(method_name);
  encoded.insert(encoded.end(), encoded_arguments.begin(),
                 encoded_arguments.end());
  return encoded;
}

Engine::Engine() : engine_(StandinEngineCreate()) {}

// Shuts the registrar down too unless destroy_registrar already did, so the plugin's destruction
// handlers run here at the latest.
Engine::~Engine() { StandinEngineDestroy(engine_); }

FlutterDesktopPluginRegistrarRef Engine::registrar() const {
  return StandinEngineGetPluginRegistrar(engine_);
}

Delivery Engine::deliver(const Bytes& message, const char* channel) const {
  StandinDelivery outcome{};
  StandinEngineDeliverMessage(engine_, channel, message.data(), message.size(),
                              &outcome);
  // Copies the bytes, which belong to the engine. For an unhandled message the pointer is null and
  // the size 0, which gives an empty response.
  return {outcome.handled, outcome.response_count,
          Bytes(outcome.response, outcome.response + outcome.response_size)};
}

// Returns a snapshot that later sends, clears or the engine's end do not change.
std::vector<SentMessage> Engine::sent_messages() const {
  std::vector<SentMessage> sent;
  const size_t count = StandinEngineSentMessageCount(engine_);
  for (size_t index = 0; index < count; ++index) {
    size_t size = 0;
    const uint8_t* data = StandinEngineSentMessageData(engine_, index, &size);
    sent.push_back({StandinEngineSentMessageChannel(engine_, index),
                    Bytes(data, data + size)});
  }
  return sent;
}

void Engine::clear_sent_messages() const {
  StandinEngineClearSentMessages(engine_);
}

size_t Engine::window_proc_delegate_count() const {
  return StandinEngineWindowProcDelegateCount(engine_);
}

// May be called once per engine; a second call ends the process.
void Engine::destroy_registrar() const {
  StandinEngineDestroyPluginRegistrar(engine_);
}

void register_plugin(FlutterDesktopPluginRegistrarRef registrar) {
  static const RegisterWithRegistrar register_with_registrar = plugin_export();
  register_with_registrar(registrar);
}

// Loads the library if needed, so a test can alter the module before the plugin is registered.
HMODULE plugin_module() { return plugin_library().get(); }

TopLevelWindow::TopLevelWindow(const Engine& engine) : engine_(engine.get()) {
  register_window_class();
  window_ = CreateWindowExW(0, WINDOW_CLASS, L"corvane test host",
                            WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  const DWORD error = GetLastError();
  if (window_ == nullptr) {
    host_failure("CreateWindowExW", error);
  }
  // From here on the engine sees the window's messages.
  set_window_long(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Must follow the storing of the pointer, because window_proc uses it from its first message on.
  // Messages sent during creation are therefore neither offered nor counted.
  set_window_long(window_, GWLP_WNDPROC,
                  reinterpret_cast<LONG_PTR>(&window_proc));
}

// Destroying the window sends it last messages synchronously, so the engine must still be alive
// here.
TopLevelWindow::~TopLevelWindow() { DestroyWindow(window_); }

size_t TopLevelWindow::unhandled_count(UINT message) const {
  const auto found = unhandled_counts_.find(message);
  return found == unhandled_counts_.end() ? 0 : found->second;
}

LRESULT CALLBACK TopLevelWindow::window_proc(HWND window, UINT message,
                                             WPARAM wparam, LPARAM lparam) {
  // A window procedure has no object of its own, so it is found through the pointer stored in the
  // window.
  auto* host_window = reinterpret_cast<TopLevelWindow*>(
      GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (StandinEngineHandleTopLevelWindowProc(host_window->engine_, window,
                                            message, wparam, lparam, &result)) {
    return result;
  }
  // Reached only when no delegate handled the message: WM_NULL sent once and broadcast once, with
  // none taking it, counts 2.
  ++host_window->unhandled_counts_[message];
  return DefWindowProcW(window, message, wparam, lparam);
}

// The system gives the same number for the same name to all callers in a session, so the result
// matches the one the plugin gets.
UINT registered_message(const wchar_t* name) {
  const UINT message = RegisterWindowMessageW(name);
  const DWORD error = GetLastError();
  if (message == 0) {
    host_failure("RegisterWindowMessageW", error);
  }
  return message;
}

UINT taskbar_created_message() { return registered_message(L"TaskbarCreated"); }

void broadcast(UINT message) {
  // The outcome is that of the slowest window anywhere; what counts is what
  // reached ours, which, being on this thread, handles the message before the
  // call returns.
  DWORD_PTR ignored = 0;
  // Both parameters are 0, and the time limit applies to each window in turn.
  SendMessageTimeoutW(HWND_BROADCAST, message, 0, 0, SMTO_ABORTIFHUNG,
                      BROADCAST_TIMEOUT_MS, &ignored);
}

}  // namespace corvane_host
