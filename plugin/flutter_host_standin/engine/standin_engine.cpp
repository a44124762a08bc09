// The stand-in for the Flutter engine library of a desktop host: one plugin
// registrar and one messenger per engine, channel callbacks, top-level window
// procedure delegates, and a record of every message sent to the Dart side. A
// call that a real engine would not survive (an unknown or destroyed handle, a
// foreign response handle) ends the process with a message, so that a test sees
// the fault instead of undefined behaviour.
//
// Like the host's platform thread, everything here runs on one thread.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin_engine.h"

// The address of such a record is the response handle a callback receives, so a record must keep
// its place for as long as the engine lives. Later responses raise only the count: an empty answer
// followed by "late" leaves a count of 2 and empty bytes.
struct FlutterDesktopMessageResponse {
  size_t response_count = 0;
  std::vector<uint8_t> first_response;
};

// Callers hold the address of this member of the engine as their handle. engine_of compares that
// address with those of the live engines and does not read through it, so a handle that matches
// none can be reported without touching its memory.
struct FlutterDesktopMessenger {
  StandinEngine* engine;
};

struct FlutterDesktopPluginRegistrar {
  StandinEngine* engine;
};

// Must not be copied or moved: the registrar and the messenger inside it point back at it, and
// their addresses are in callers' hands.
struct StandinEngine {
  struct ChannelCallback {
    FlutterDesktopMessageCallback callback;
    void* user_data;
  };
  struct WindowProcDelegate {
    FlutterDesktopWindowProcCallback callback;
    void* user_data;
  };
  struct SentMessage {
    std::string channel;
    std::vector<uint8_t> data;
  };

  FlutterDesktopPluginRegistrar registrar{this};
  FlutterDesktopMessenger messenger{this};
  // Turns false once, after the last destruction handler, and is not set again. From then on
  // engine_of and message delivery end the process, while sent messages and the delegate count
  // stay readable.
  bool registrar_alive = true;
  std::map<std::string, ChannelCallback> channel_callbacks;
  // In order of registration, without duplicates.
  std::vector<FlutterDesktopOnPluginRegistrarDestroyed> destruction_handlers;
  // Kept in registration order, which is the order in which messages are offered; a callback
  // occurs at most once.
  std::vector<WindowProcDelegate> window_proc_delegates;
  // A channel pointer handed out from here may dangle after the next send or clear, since growth
  // moves the strings.
  std::vector<SentMessage> sent_messages;
  // Response handles point into this; a deque keeps its elements in place as it
  // grows.
  std::deque<FlutterDesktopMessageResponse> responses;
};

namespace {

// Owns the engines through pointers, so a growing vector moves the pointers and leaves each engine
// at its address.
std::vector<std::unique_ptr<StandinEngine>>& live_engines() {
  static std::vector<std::unique_ptr<StandinEngine>> engines;
  return engines;
}

// Does not return, which lets the lookups below end in it without a return value. The flush comes
// first because abort need not write out buffered output.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "flutter_windows stand-in: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Searches for the pointer before using it, so that a destroyed engine is reported and not read.
StandinEngine& live_engine(StandinEngineRef engine) {
  for (const auto& live : live_engines()) {
    if (live.get() == engine) {
      return *live;
    }
  }
  misuse("unknown engine");
}

// The registrar and the messenger belong to an engine that has not shut down.
StandinEngine& running_engine(StandinEngine& engine) {
  // Destruction handlers pass this check, because the flag is still true while they run.
  if (!engine.registrar_alive) {
    misuse("registrar or messenger used after the registrar was destroyed");
  }
  return engine;
}

// Registrar functions reach their engine through here, so a dead handle stops the process before
// any state changes.
StandinEngine& engine_of(FlutterDesktopPluginRegistrarRef registrar) {
  for (const auto& live : live_engines()) {
    if (&live->registrar == registrar) {
      return running_engine(*live);
    }
  }
  misuse("unknown plugin registrar");
}

StandinEngine& engine_of(FlutterDesktopMessengerRef messenger) {
  for (const auto& live : live_engines()) {
    if (&live->messenger == messenger) {
      return running_engine(*live);
    }
  }
  misuse("unknown messenger");
}

// Looks only among this engine's responses, so a handle from another engine is refused. Records
// outlive their delivery: a response sent after the callback has returned is still accepted and
// counted, but a StandinDelivery already filled in does not show it.
FlutterDesktopMessageResponse& response_of(
    StandinEngine& engine, const FlutterDesktopMessageResponseHandle* handle) {
  for (auto& response : engine.responses) {
    if (&response == handle) {
      return response;
    }
  }
  misuse("response handle of another engine or of no message");
}

// The reference holds until the next send or clear on this engine.
const StandinEngine::SentMessage& sent_message(StandinEngineRef engine,
                                               size_t index) {
  const StandinEngine& checked = live_engine(engine);
  if (index >= checked.sent_messages.size()) {
    misuse("no sent message at that index");
  }
  return checked.sent_messages[index];
}

}  // namespace

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 const size_t message_size) {
  StandinEngine& engine = engine_of(messenger);
  // Copies the channel and the bytes, so the caller's buffers may go as soon as the call returns.
  // A null message with size 0 is an empty range and is recorded as an empty message.
  engine.sent_messages.push_back(
      {channel, std::vector<uint8_t>(message, message + message_size)});
  return true;
}

void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
    size_t data_length) {
  FlutterDesktopMessageResponse& response =
      response_of(engine_of(messenger), handle);
  ++response.response_count;
  // Assigning only once also keeps the response pointer of a StandinDelivery valid when further
  // responses follow.
  if (response.response_count == 1) {
    response.first_response.assign(data, data + data_length);
  }
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  StandinEngine& engine = engine_of(messenger);
  if (callback == nullptr) {
    // Erasing a channel that has no callback does nothing.
    engine.channel_callbacks.erase(channel);
    return;
  }
  engine.channel_callbacks[channel] = {callback, user_data};
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &engine_of(registrar).messenger;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  auto& handlers = engine_of(registrar).destruction_handlers;
  // A handler set twice is stored once and so runs once at shutdown.
  for (const auto handler : handlers) {
    if (handler == callback) {
      return;
    }
  }
  handlers.push_back(callback);
}

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopWindowProcCallback delegate, void* user_data) {
  auto& delegates = engine_of(registrar).window_proc_delegates;
  // Replacing user_data in place keeps the delegate's turn: with A and B registered, registering A
  // again still offers messages to A first.
  for (auto& registered : delegates) {
    if (registered.callback == delegate) {
      registered.user_data = user_data;
      return;
    }
  }
  delegates.push_back({delegate, user_data});
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopWindowProcCallback delegate) {
  auto& delegates = engine_of(registrar).window_proc_delegates;
  // Leaves the order of the others unchanged, and does nothing for a delegate that is not
  // registered.
  std::erase_if(delegates, [delegate](const auto& registered) {
    return registered.callback == delegate;
  });
}

StandinEngineRef StandinEngineCreate(void) {
  return live_engines().emplace_back(std::make_unique<StandinEngine>()).get();
}

void StandinEngineDestroy(StandinEngineRef engine) {
  // The check is needed because shutting a registrar down twice ends the process. The engine is
  // still in the live list here, so handlers can use their handles; only afterwards is it erased,
  // along with its recorded messages and responses.
  if (live_engine(engine).registrar_alive) {
    StandinEngineDestroyPluginRegistrar(engine);
  }
  std::erase_if(live_engines(),
                [engine](const auto& live) { return live.get() == engine; });
}

FlutterDesktopPluginRegistrarRef StandinEngineGetPluginRegistrar(
    StandinEngineRef engine) {
  // Works after the registrar's shutdown too, but the handle then fails in any function that uses
  // it.
  return &live_engine(engine).registrar;
}

void StandinEngineDestroyPluginRegistrar(StandinEngineRef engine) {
  StandinEngine& running = running_engine(live_engine(engine));
  // The handlers still use the registrar (plugins unregister their delegates),
  // so it is declared dead only after the last of them.
  const auto handlers = running.destruction_handlers;
  // Runs over a copy, so a handler that sets another one cannot disturb the loop; the added one is
  // not called.
  for (const auto handler : handlers) {
    handler(&running.registrar);
  }
  running.registrar_alive = false;
}

void StandinEngineDeliverMessage(StandinEngineRef engine, const char* channel,
                                 const uint8_t* message, size_t message_size,
                                 StandinDelivery* delivery) {
  StandinEngine& running = running_engine(live_engine(engine));
  const auto found = running.channel_callbacks.find(channel);
  if (found == running.channel_callbacks.end()) {
    *delivery = {false, 0, nullptr, 0};
    return;
  }
  // Added only when a callback exists. The reference stays good even if the callback causes
  // further deliveries that add records.
  FlutterDesktopMessageResponse& response = running.responses.emplace_back();
  const FlutterDesktopMessage incoming{sizeof(FlutterDesktopMessage), channel,
                                       message, message_size, &response};
  // A copy: the callback may replace or remove itself.
  const StandinEngine::ChannelCallback callback = found->second;
  // Runs to its end before the outcome is read, so only responses sent by then are reported.
  callback.callback(&running.messenger, &incoming, callback.user_data);
  *delivery = {true, response.response_count, response.first_response.data(),
               response.first_response.size()};
}

size_t StandinEngineSentMessageCount(StandinEngineRef engine) {
  return live_engine(engine).sent_messages.size();
}

const char* StandinEngineSentMessageChannel(StandinEngineRef engine,
                                            size_t index) {
  return sent_message(engine, index).channel.c_str();
}

const uint8_t* StandinEngineSentMessageData(StandinEngineRef engine,
                                            size_t index, size_t* size) {
  const StandinEngine::SentMessage& sent = sent_message(engine, index);
  *size = sent.data.size();
  return sent.data.data();
}

void StandinEngineClearSentMessages(StandinEngineRef engine) {
  live_engine(engine).sent_messages.clear();
}

bool StandinEngineHandleTopLevelWindowProc(StandinEngineRef engine, HWND hwnd,
                                           UINT message, WPARAM wparam,
                                           LPARAM lparam, LRESULT* result) {
  const StandinEngine& checked = live_engine(engine);
  // The host's window can still receive messages after shutdown. With no delegate left they simply
  // go unhandled; one left behind would be called with user_data whose owner may be gone.
  if (!checked.registrar_alive && !checked.window_proc_delegates.empty()) {
    misuse("a top-level window procedure delegate outlived its registrar");
  }
  // A copy: a delegate may unregister itself while it handles the message.
  const auto delegates = checked.window_proc_delegates;
  for (const auto& delegate : delegates) {
    // Starts at 0 for each delegate and is passed on only by the one that handles the message, so
    // a value written by a delegate that declines is dropped.
    LRESULT handled_result = 0;
    if (delegate.callback(hwnd, message, wparam, lparam, delegate.user_data,
                          &handled_result)) {
      *result = handled_result;
      return true;
    }
  }
  return false;
}

// Also works after shutdown, when a test can check that no delegate stayed behind.
size_t StandinEngineWindowProcDelegateCount(StandinEngineRef engine) {
  return live_engine(engine).window_proc_delegates.size();
}
