#ifndef FLUTTER_HOST_STANDIN_ENCODABLE_VALUE_H_
#define FLUTTER_HOST_STANDIN_ENCODABLE_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {
// The alternatives, in this order, are those of the standard codec's value
// types; the empty state is null.
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                 std::vector<uint8_t>, std::vector<int32_t>,
                 std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;
}  // namespace internal

// A value that the standard codec can carry between the Dart side and the host.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using internal::EncodableValueVariant::EncodableValueVariant;

  EncodableValue() = default;

  // Without this a string literal would convert to bool.
  explicit EncodableValue(const char* string)
      : internal::EncodableValueVariant(std::string(string)) {}

  // Map keys need an order; std::variant's own operators do not see through the
  // derived type.
  friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
    return static_cast<const internal::EncodableValueVariant&>(lhs) <
           static_cast<const internal::EncodableValueVariant&>(rhs);
  }
};

}  // namespace flutter

#endif
