#ifndef FLUTTER_HOST_STANDIN_STANDARD_MESSAGE_CODEC_H_
#define FLUTTER_HOST_STANDIN_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encodable_value.h"

namespace flutter {

// Single values in the standard codec's encoding.
class StandardMessageCodec {
 public:
  static const StandardMessageCodec& GetInstance();

  StandardMessageCodec(const StandardMessageCodec&) = delete;
  StandardMessageCodec& operator=(const StandardMessageCodec&) = delete;

  // Null when the bytes are not exactly one value.
  std::unique_ptr<EncodableValue> DecodeMessage(const uint8_t* message,
                                                size_t message_size) const;

  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(
      const EncodableValue& message) const;

 private:
  StandardMessageCodec() = default;
};

}  // namespace flutter

#endif
