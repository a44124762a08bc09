#ifndef FLUTTER_HOST_STANDIN_ENGINE_METHOD_RESULT_H_
#define FLUTTER_HOST_STANDIN_ENGINE_METHOD_RESULT_H_

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "method_codec.h"
#include "method_result.h"

namespace flutter {

// The answer to a call that came from the engine: encodes it and hands it to
// the engine's reply, once.
template <typename T>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
      : reply_(std::move(reply)), codec_(codec) {}

  ~EngineMethodResult() override {
    if (reply_) {
      // Answering now could reach an engine that is already gone, so the caller
      // is only warned about.
      std::cerr << "Warning: a method call was dropped without an answer; its "
                   "caller waits forever."
                << std::endl;
    }
  }

 protected:
  void SuccessInternal(const T* result) override {
    send(codec_->EncodeSuccessEnvelope(result));
  }

  void ErrorInternal(const std::string& error_code,
                     const std::string& error_message,
                     const T* error_details) override {
    send(codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }

  void NotImplementedInternal() override {
    send(std::make_unique<std::vector<uint8_t>>());
  }

 private:
  void send(std::unique_ptr<std::vector<uint8_t>> envelope) {
    if (!reply_) {
      // The engine has forgotten the call after its first answer.
      std::cerr << "Error: a method call was answered more than once; the "
                   "later answer is ignored."
                << std::endl;
      return;
    }
    const BinaryReply reply = std::move(reply_);
    reply_ = nullptr;
    reply(envelope->data(), envelope->size());
  }

  BinaryReply reply_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif
