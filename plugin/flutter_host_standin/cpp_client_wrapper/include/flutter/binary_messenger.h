#ifndef FLUTTER_HOST_STANDIN_BINARY_MESSENGER_H_
#define FLUTTER_HOST_STANDIN_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one incoming message; an empty reply means that no one handled it.
using BinaryReply =
    std::function<void(const uint8_t* reply, size_t reply_size)>;

using BinaryMessageHandler = std::function<void(
    const uint8_t* message, size_t message_size, BinaryReply reply)>;

// The channels of one engine, as raw bytes.
class BinaryMessenger {
 public:
  BinaryMessenger() = default;
  virtual ~BinaryMessenger() = default;

  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends to the Dart side without awaiting a reply.
  virtual void Send(const std::string& channel, const uint8_t* message,
                    size_t message_size) const = 0;

  // Replaces the handler of channel; an empty handler removes it.
  virtual void SetMessageHandler(const std::string& channel,
                                 BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif
