#ifndef FLUTTER_HOST_STANDIN_STANDIN_ENGINE_H_
#define FLUTTER_HOST_STANDIN_STANDIN_ENGINE_H_

// The side of the stand-in engine that a test host drives: it plays the Dart
// side and the host's top-level window, and shows what plugins sent. None of
// this belongs to the interface a plugin may use.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"
#include "flutter_windows.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct StandinEngine* StandinEngineRef;

// What became of one message delivered from the Dart side.
typedef struct {
  // A callback was installed for the channel.
  bool handled;
  // Responses sent for it while the callback ran.
  size_t response_count;
  // The first response; valid until the engine is destroyed.
  const uint8_t* response;
  size_t response_size;
} StandinDelivery;

FLUTTER_EXPORT StandinEngineRef StandinEngineCreate(void);

// Destroys the plugin registrar first if it is still alive.
FLUTTER_EXPORT void StandinEngineDestroy(StandinEngineRef engine);

// The engine's one plugin registrar, the handle plugins are registered with.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
StandinEngineGetPluginRegistrar(StandinEngineRef engine);

// Shuts the registrar down as the engine does when it ends: its destruction
// handlers run, after which the registrar and its messenger may no longer be
// used. The engine stays inspectable.
FLUTTER_EXPORT void StandinEngineDestroyPluginRegistrar(
    StandinEngineRef engine);

// Delivers a message on channel as the Dart side would, and reports its
// responses.
FLUTTER_EXPORT void StandinEngineDeliverMessage(StandinEngineRef engine,
                                                const char* channel,
                                                const uint8_t* message,
                                                size_t message_size,
                                                StandinDelivery* delivery);

// Messages sent to the Dart side, oldest first.
FLUTTER_EXPORT size_t StandinEngineSentMessageCount(StandinEngineRef engine);
FLUTTER_EXPORT const char* StandinEngineSentMessageChannel(
    StandinEngineRef engine, size_t index);
FLUTTER_EXPORT const uint8_t* StandinEngineSentMessageData(
    StandinEngineRef engine, size_t index, size_t* size);
FLUTTER_EXPORT void StandinEngineClearSentMessages(StandinEngineRef engine);

// What the host's top-level window procedure calls for each of its messages:
// offers the message to the registered delegates in registration order until
// one handles it.
FLUTTER_EXPORT bool StandinEngineHandleTopLevelWindowProc(
    StandinEngineRef engine, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);

FLUTTER_EXPORT size_t
StandinEngineWindowProcDelegateCount(StandinEngineRef engine);

#if defined(__cplusplus)
}
#endif

#endif
