#ifndef FLUTTER_HOST_STANDIN_STANDARD_METHOD_CODEC_H_
#define FLUTTER_HOST_STANDIN_STANDARD_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encodable_value.h"
#include "method_call.h"
#include "method_codec.h"

namespace flutter {

// Method calls and their answers in the standard codec's encoding: a call is
// the method name as a string value followed by the arguments value; an answer
// is an envelope, 0 and the result value for success, 1 and the error's code,
// message and details for an error.
class StandardMethodCodec : public MethodCodec<EncodableValue> {
 public:
  static const StandardMethodCodec& GetInstance();

  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCall(
      const uint8_t* message, size_t message_size) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCall(
      const MethodCall<EncodableValue>& method_call) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelope(
      const EncodableValue* result) const override;

  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelope(
      const std::string& error_code, const std::string& error_message,
      const EncodableValue* error_details) const override;

 private:
  StandardMethodCodec() = default;
};

}  // namespace flutter

#endif
