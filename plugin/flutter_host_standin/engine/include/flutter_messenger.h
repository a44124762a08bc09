#ifndef FLUTTER_HOST_STANDIN_FLUTTER_MESSENGER_H_
#define FLUTTER_HOST_STANDIN_FLUTTER_MESSENGER_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"

#if defined(__cplusplus)
extern "C" {
#endif

// The engine's end of the platform channels of one engine.
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;

// Identifies the sender of one incoming message, to which exactly one response
// belongs.
typedef struct FlutterDesktopMessageResponse
    FlutterDesktopMessageResponseHandle;

// One message that arrives from the Dart side.
typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

typedef void (*FlutterDesktopMessageCallback)(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
    void* user_data);

// Sends a message to the Dart side without awaiting a reply.
FLUTTER_EXPORT bool FlutterDesktopMessengerSend(
    FlutterDesktopMessengerRef messenger, const char* channel,
    const uint8_t* message, const size_t message_size);

// Answers the incoming message that handle names.
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
    size_t data_length);

// Installs callback for the messages that arrive on channel, replacing the one
// installed before; a null callback removes it.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(
    FlutterDesktopMessengerRef messenger, const char* channel,
    FlutterDesktopMessageCallback callback, void* user_data);

#if defined(__cplusplus)
}
#endif

#endif
