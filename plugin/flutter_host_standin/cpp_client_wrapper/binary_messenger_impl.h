#ifndef FLUTTER_HOST_STANDIN_BINARY_MESSENGER_IMPL_H_
#define FLUTTER_HOST_STANDIN_BINARY_MESSENGER_IMPL_H_

#include <flutter_messenger.h>

#include <map>
#include <string>

#include "flutter/binary_messenger.h"

namespace flutter {

// The engine's messenger behind the BinaryMessenger interface.
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger);

  void Send(const std::string& channel, const uint8_t* message,
            size_t message_size) const override;

  void SetMessageHandler(const std::string& channel,
                         BinaryMessageHandler handler) override;

 private:
  FlutterDesktopMessengerRef messenger_;
  // The engine holds a pointer to each handler; map nodes stay in place.
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace flutter

#endif
