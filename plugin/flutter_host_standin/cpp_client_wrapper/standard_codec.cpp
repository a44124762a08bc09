// The standard codec's value encoding. Each value is a type byte and its
// payload; sizes take one byte below 254, else 254 and two bytes, or 255 and
// four bytes; numbers are little-endian. Payloads of 4- and 8-byte numbers
// start at offsets, counted from the start of the whole message, that are
// multiples of their width, after zero padding.

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

// These numbers are the type bytes on the wire, so changing one breaks the exchange with the Dart
// side. Null and the two booleans are complete with the type byte alone.
enum class ValueType : uint8_t {
  VALUE_NULL = 0,
  VALUE_TRUE = 1,
  VALUE_FALSE = 2,
  VALUE_INT32 = 3,
  VALUE_INT64 = 4,
  // A big integer as its hexadecimal text; read as a string.
  VALUE_LARGE_INT = 5,
  VALUE_FLOAT64 = 6,
  VALUE_STRING = 7,
  VALUE_UINT8_LIST = 8,
  VALUE_INT32_LIST = 9,
  VALUE_INT64_LIST = 10,
  VALUE_FLOAT64_LIST = 11,
  VALUE_LIST = 12,
  VALUE_MAP = 13,
  VALUE_FLOAT32_LIST = 14,
};

// As first bytes, these two values announce a longer size, which leaves 0 to 253 for sizes that
// fit the byte itself.
constexpr uint8_t SIZE_IN_TWO_BYTES = 254;
constexpr uint8_t SIZE_IN_FOUR_BYTES = 255;

constexpr uint8_t ENVELOPE_SUCCESS = 0;
constexpr uint8_t ENVELOPE_ERROR = 1;

// Appends values to a vector it does not own. The vector must start with the first byte of the
// message, because padding is computed from the vector's length.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void write_byte(uint8_t byte) { out_.push_back(byte); }

  void write_type(ValueType type) { write_byte(static_cast<uint8_t>(type)); }

  void write_bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }

  // Copies the number's bytes as they lie in memory, which gives the little-endian order of the
  // encoding only on a little-endian machine.
  template <typename Number>
  void write_number(Number number) {
    write_bytes(&number, sizeof(number));
  }

  // Picks the shortest form. 253 is the single byte 253; 254 no longer fits and becomes 254, 254,
  // 0; 300 becomes 254, 44, 1; 65536 becomes 255, 0, 0, 1, 0.
  void write_size(size_t size) {
    if (size < SIZE_IN_TWO_BYTES) {
      write_byte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      write_byte(SIZE_IN_TWO_BYTES);
      write_number(static_cast<uint16_t>(size));
    } else {
      write_byte(SIZE_IN_FOUR_BYTES);
      write_number(static_cast<uint32_t>(size));
    }
  }

  void align_to(size_t width) {
    while (out_.size() % width != 0) {
      write_byte(0);
    }
  }

  // The padding comes after the size, since the size's own length shifts the numbers. Three int32
  // values at the start of a message give type 9, size 3, two zero bytes, and the numbers from
  // offset 4. Bytes have width 1 and get no padding. An empty list is padded too, and Reader skips
  // that padding in turn.
  template <typename Number>
  void write_number_list(ValueType type, const std::vector<Number>& numbers) {
    write_type(type);
    write_size(numbers.size());
    align_to(sizeof(Number));
    write_bytes(numbers.data(), numbers.size() * sizeof(Number));
  }

  // The cast to the variant base lets std::visit work on the plain variant type. Lists and maps
  // come back here for their elements, so nested values share one vector and one count of offsets.
  void write_value(const EncodableValue& value) {
    std::visit(
        [this](const auto& alternative) { write_alternative(alternative); },
        static_cast<const internal::EncodableValueVariant&>(value));
  }

 private:
  void write_alternative(std::monostate) { write_type(ValueType::VALUE_NULL); }
  void write_alternative(bool value) {
    write_type(value ? ValueType::VALUE_TRUE : ValueType::VALUE_FALSE);
  }
  // Unlike a double, a single integer follows its type byte without padding; Reader relies on the
  // same layout.
  void write_alternative(int32_t value) {
    write_type(ValueType::VALUE_INT32);
    write_number(value);
  }
  void write_alternative(int64_t value) {
    write_type(ValueType::VALUE_INT64);
    write_number(value);
  }
  void write_alternative(double value) {
    write_type(ValueType::VALUE_FLOAT64);
    // A double at the start of a message has its type byte at offset 0, seven zero bytes, and its
    // payload at offset 8.
    align_to(sizeof(double));
    write_number(value);
  }
  void write_alternative(const std::string& value) {
    write_type(ValueType::VALUE_STRING);
    // The size counts bytes, not characters, and no terminator is written.
    write_size(value.size());
    write_bytes(value.data(), value.size());
  }
  void write_alternative(const std::vector<uint8_t>& value) {
    write_number_list(ValueType::VALUE_UINT8_LIST, value);
  }
  void write_alternative(const std::vector<int32_t>& value) {
    write_number_list(ValueType::VALUE_INT32_LIST, value);
  }
  void write_alternative(const std::vector<int64_t>& value) {
    write_number_list(ValueType::VALUE_INT64_LIST, value);
  }
  void write_alternative(const std::vector<double>& value) {
    write_number_list(ValueType::VALUE_FLOAT64_LIST, value);
  }
  void write_alternative(const std::vector<float>& value) {
    write_number_list(ValueType::VALUE_FLOAT32_LIST, value);
  }
  void write_alternative(const EncodableList& value) {
    write_type(ValueType::VALUE_LIST);
    write_size(value.size());
    for (const auto& element : value) {
      write_value(element);
    }
  }
  // Entries go out in the map's key order, each key directly before its element; the size counts
  // pairs.
  void write_alternative(const EncodableMap& value) {
    write_type(ValueType::VALUE_MAP);
    write_size(value.size());
    for (const auto& [key, element] : value) {
      write_value(key);
      write_value(element);
    }
  }

  std::vector<uint8_t>& out_;
};

// Every read gives nothing once the bytes run out or do not form a value.
class Reader {
 public:
  // The bytes are borrowed and must outlive the reader. They must begin at the start of the
  // message, or the alignment would be off.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool at_end() const { return position_ == size_; }

  std::optional<uint8_t> read_byte() {
    if (position_ == size_) {
      return std::nullopt;
    }
    return data_[position_++];
  }

  // Consumes one whole value, including nested ones. After a failure the position may lie in the
  // middle of a value, so the caller has to give up on the message.
  std::optional<EncodableValue> read_value() {
    const std::optional<uint8_t> type = read_byte();
    if (!type) {
      return std::nullopt;
    }
    switch (static_cast<ValueType>(*type)) {
      case ValueType::VALUE_NULL:
        return EncodableValue();
      case ValueType::VALUE_TRUE:
        return EncodableValue(true);
      case ValueType::VALUE_FALSE:
        return EncodableValue(false);
      case ValueType::VALUE_INT32:
        return as_value(read_number<int32_t>());
      case ValueType::VALUE_INT64:
        return as_value(read_number<int64_t>());
      case ValueType::VALUE_FLOAT64:
        if (!skip_to_alignment(sizeof(double))) {
          return std::nullopt;
        }
        return as_value(read_number<double>());
      case ValueType::VALUE_LARGE_INT:
      case ValueType::VALUE_STRING:
        return as_value(read_string());
      case ValueType::VALUE_UINT8_LIST:
        return as_value(read_number_list<uint8_t>());
      case ValueType::VALUE_INT32_LIST:
        return as_value(read_number_list<int32_t>());
      case ValueType::VALUE_INT64_LIST:
        return as_value(read_number_list<int64_t>());
      case ValueType::VALUE_FLOAT64_LIST:
        return as_value(read_number_list<double>());
      case ValueType::VALUE_FLOAT32_LIST:
        return as_value(read_number_list<float>());
      case ValueType::VALUE_LIST:
        return as_value(read_list());
      case ValueType::VALUE_MAP:
        return as_value(read_map());
    }
    // Reached for a type byte that matches no enumerator, such as 15.
    return std::nullopt;
  }

 private:
  // Passes a failed read on as nothing and wraps a successful one. The static type of the argument
  // selects the variant's alternative, so an int32_t stays distinct from an int64_t.
  template <typename Alternative>
  static std::optional<EncodableValue> as_value(
      std::optional<Alternative> alternative) {
    if (!alternative) {
      return std::nullopt;
    }
    return EncodableValue(std::move(*alternative));
  }

  bool read_bytes(void* out, size_t count) {
    // Comparing with the remaining bytes avoids a sum of position and count that could overflow.
    if (count > size_ - position_) {
      return false;
    }
    // An empty vector or message may have a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (count != 0) {
      std::memcpy(out, data_ + position_, count);
    }
    position_ += count;
    return true;
  }

  template <typename Number>
  std::optional<Number> read_number() {
    Number number{};
    if (!read_bytes(&number, sizeof(number))) {
      return std::nullopt;
    }
    return number;
  }

  // The outer remainder turns a full width into zero: for width 8, position 5 skips 3 bytes and
  // position 8 skips none. The skipped bytes are not checked for being zero.
  bool skip_to_alignment(size_t width) {
    const size_t padding = (width - position_ % width) % width;
    if (padding > size_ - position_) {
      return false;
    }
    position_ += padding;
    return true;
  }

  // Mirrors write_size but does not insist on the shortest form: 254, 5, 0 is read as 5.
  std::optional<size_t> read_size() {
    const std::optional<uint8_t> first = read_byte();
    if (!first) {
      return std::nullopt;
    }
    if (*first < SIZE_IN_TWO_BYTES) {
      return *first;
    }
    if (*first == SIZE_IN_TWO_BYTES) {
      const std::optional<uint16_t> size = read_number<uint16_t>();
      return size ? std::optional<size_t>(*size) : std::nullopt;
    }
    const std::optional<uint32_t> size = read_number<uint32_t>();
    return size ? std::optional<size_t>(*size) : std::nullopt;
  }

  std::optional<std::string> read_string() {
    const std::optional<size_t> size = read_size();
    // Checked before the string is allocated, so a size beyond the end of the message reserves no
    // memory.
    if (!size || *size > size_ - position_) {
      return std::nullopt;
    }
    std::string text(*size, '\0');
    read_bytes(text.data(), text.size());
    return text;
  }

  template <typename Number>
  std::optional<std::vector<Number>> read_number_list() {
    const std::optional<size_t> count = read_size();
    // The order matters: the padding is skipped first, so only bytes left for numbers are counted.
    // Dividing them avoids an overflow in count times width; with 20 bytes left, at most 2 int64
    // values fit.
    if (!count || !skip_to_alignment(sizeof(Number)) ||
        *count > (size_ - position_) / sizeof(Number)) {
      return std::nullopt;
    }
    std::vector<Number> numbers(*count);
    read_bytes(numbers.data(), numbers.size() * sizeof(Number));
    return numbers;
  }

  std::optional<EncodableList> read_list() {
    const std::optional<size_t> count = read_size();
    if (!count) {
      return std::nullopt;
    }
    EncodableList list;
    // The count is not compared with the remaining bytes up front. Each element takes at least its
    // type byte, so an excessive count fails once the bytes run out, and the list grows only by
    // elements really read.
    for (size_t index = 0; index < *count; ++index) {
      std::optional<EncodableValue> element = read_value();
      if (!element) {
        return std::nullopt;
      }
      list.push_back(std::move(*element));
    }
    return list;
  }

  std::optional<EncodableMap> read_map() {
    const std::optional<size_t> count = read_size();
    if (!count) {
      return std::nullopt;
    }
    EncodableMap map;
    for (size_t index = 0; index < *count; ++index) {
      std::optional<EncodableValue> key = read_value();
      if (!key) {
        return std::nullopt;
      }
      std::optional<EncodableValue> element = read_value();
      if (!element) {
        return std::nullopt;
      }
      // When a key occurs twice, the later element replaces the earlier one, so the map can be
      // smaller than the count.
      map.insert_or_assign(std::move(*key), std::move(*element));
    }
    return map;
  }

  // The position never passes the size, which keeps the subtraction of the two from wrapping
  // around.
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Returns a reference either to the caller's value or to a static null, so no value is copied and
// the result does not dangle.
const EncodableValue& value_or_null(const EncodableValue* value) {
  static const EncodableValue null_value;
  return value != nullptr ? *value : null_value;
}

}  // namespace

const StandardMessageCodec& StandardMessageCodec::GetInstance() {
  static const StandardMessageCodec instance;
  return instance;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessage(
    const uint8_t* message, size_t message_size) const {
  Reader reader(message, message_size);
  std::optional<EncodableValue> value = reader.read_value();
  // Bytes left over after a complete value make the message invalid as well.
  if (!value || !reader.at_end()) {
    return nullptr;
  }
  return std::make_unique<EncodableValue>(std::move(*value));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessage(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  Writer(*encoded).write_value(message);
  return encoded;
}

// The instance lives until the process ends, so a channel can hold a plain pointer to it.
const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  static const StandardMethodCodec instance;
  return instance;
}

std::unique_ptr<MethodCall<EncodableValue>>
StandardMethodCodec::DecodeMethodCall(const uint8_t* message,
                                      size_t message_size) const {
  // One reader serves both values, because the padding in the arguments counts from the start of
  // the message, name included.
  Reader reader(message, message_size);
  std::optional<EncodableValue> name = reader.read_value();
  if (!name || !std::holds_alternative<std::string>(*name)) {
    return nullptr;
  }
  // The arguments value is required even for a call without arguments, where it is an encoded
  // null.
  std::optional<EncodableValue> arguments = reader.read_value();
  if (!arguments || !reader.at_end()) {
    return nullptr;
  }
  return std::make_unique<MethodCall<EncodableValue>>(
      std::get<std::string>(*name),
      std::make_unique<EncodableValue>(std::move(*arguments)));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCall(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*encoded);
  writer.write_value(EncodableValue(method_call.method_name()));
  // Missing arguments are written as null, since DecodeMethodCall rejects a message that ends
  // after the name.
  writer.write_value(value_or_null(method_call.arguments()));
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>>
StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*encoded);
  // The envelope byte counts towards the alignment, so it has to be in the vector before the
  // value. A double result gives 0, type 6, six zero bytes and the payload at offset 8, 16 bytes
  // in all.
  writer.write_byte(ENVELOPE_SUCCESS);
  writer.write_value(value_or_null(result));
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*encoded);
  writer.write_byte(ENVELOPE_ERROR);
  writer.write_value(EncodableValue(error_code));
  // The message is optional on the Dart side: an empty one travels as null.
  writer.write_value(error_message.empty() ? EncodableValue()
                                           : EncodableValue(error_message));
  // Absent details still take their place as null, so an error envelope holds three values after
  // its first byte.
  writer.write_value(value_or_null(error_details));
  return encoded;
}

}  // namespace flutter
