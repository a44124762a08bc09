#ifndef FLUTTER_HOST_STANDIN_METHOD_CHANNEL_H_
#define FLUTTER_HOST_STANDIN_METHOD_CHANNEL_H_

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "engine_method_result.h"
#include "method_call.h"
#include "method_codec.h"
#include "method_result.h"

namespace flutter {

template <typename T>
using MethodCallHandler = std::function<void(
    const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

// A named channel of method calls on one messenger. The object only names the
// channel: the handler it installs belongs to the messenger and outlives it.
template <typename T = EncodableValue>
class MethodChannel {
 public:
  // Neither messenger nor codec is owned; both must outlive every use of the
  // channel.
  MethodChannel(BinaryMessenger* messenger, const std::string& name,
                const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  // Calls method on the Dart side without awaiting an answer.
  void InvokeMethod(const std::string& method, std::unique_ptr<T> arguments) {
    const MethodCall<T> call(method, std::move(arguments));
    const std::unique_ptr<std::vector<uint8_t>> message =
        codec_->EncodeMethodCall(call);
    messenger_->Send(name_, message->data(), message->size());
  }

  // Replaces the handler of the channel's incoming calls; an empty handler
  // removes it.
  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    messenger_->SetMessageHandler(name_, [handler = std::move(handler),
                                          codec = codec_,
                                          name = name_](const uint8_t* message,
                                                        size_t message_size,
                                                        BinaryReply reply) {
      auto result =
          std::make_unique<EngineMethodResult<T>>(std::move(reply), codec);
      const std::unique_ptr<MethodCall<T>> call =
          codec->DecodeMethodCall(message, message_size);
      if (!call) {
        std::cerr << "Unable to construct method call from message on channel "
                  << name << std::endl;
        result->NotImplemented();
        return;
      }
      handler(*call, std::move(result));
    });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif
