/*
 * Passes raw bytes between named channels and the engine's C messenger API. SetMessageHandler
 * keeps each handler in a map and registers forward_message with the stored handler's address as
 * user data; forward_message turns that address back into the handler and calls it with a closure
 * that sends the reply.
 */
#include "binary_messenger_impl.h"

#include <utility>

namespace flutter {
namespace {

void forward_message(FlutterDesktopMessengerRef messenger,
                     const FlutterDesktopMessage* message, void* user_data) {
  // A copy: the handler may replace itself while it runs.
  const BinaryMessageHandler handler =
      *static_cast<const BinaryMessageHandler*>(user_data);
  // Taken out here so that the reply closure captures the handle itself and never reads the
  // message struct, even when the handler replies after this function has returned.
  const FlutterDesktopMessageResponseHandle* response_handle =
      message->response_handle;
  handler(
      message->message, message->message_size,
      [messenger, response_handle](const uint8_t* reply, size_t reply_size) {
        FlutterDesktopMessengerSendResponse(messenger, response_handle, reply,
                                            reply_size);
      });
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(
    FlutterDesktopMessengerRef core_messenger)
    : messenger_(core_messenger) {}

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message,
                               size_t message_size) const {
  FlutterDesktopMessengerSend(messenger_, channel.c_str(), message,
                              message_size);
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  if (!handler) {
    // Must come before the erase: the registered user data points into the map node that the erase
    // destroys.
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr,
                                       nullptr);
    handlers_.erase(channel);
    return;
  }
  // A channel that already has a handler gets its existing node back, so the new handler is
  // assigned in place and the address registered earlier stays the same.
  BinaryMessageHandler& stored = handlers_[channel];
  stored = std::move(handler);
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(),
                                     forward_message, &stored);
}

}  // namespace flutter
