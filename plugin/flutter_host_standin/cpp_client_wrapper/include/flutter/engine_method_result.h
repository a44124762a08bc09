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
// the engine's reply. Exactly one answer is due; a later one is complained
// about and still handed on, so that the engine counts every answer the plugin
// gave.
template <typename T>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
      : reply_(std::move(reply)), codec_(codec) {}

  ~EngineMethodResult() override {
    if (!answered_) {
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
    if (answered_) {
      std::cerr << "Error: a method call was answered more than once."
                << std::endl;
    }
    answered_ = true;
    reply_(envelope->data(), envelope->size());
  }

  BinaryReply reply_;
  const MethodCodec<T>* codec_;
  bool answered_ = false;
};

}  // namespace flutter

#endif
