/*
 * Splits answering a method call into a public side and a delivering side: the non-virtual
 * functions turn references into pointers and forward to the protected virtual ones, which a
 * subclass implements. Nothing here counts the answers, so noticing a missing or second one is
 * left to the subclass.
 */
#ifndef FLUTTER_HOST_STANDIN_METHOD_RESULT_H_
#define FLUTTER_HOST_STANDIN_METHOD_RESULT_H_

#include <string>

#include "encodable_value.h"

namespace flutter {

// The answer to one method call; exactly one of Success, Error or
// NotImplemented is due.
template <typename T = EncodableValue>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;

  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  // The pointer refers to the caller's object, so an implementation must not keep it after the
  // call.
  void Success(const T& result) { SuccessInternal(&result); }
  void Success() { SuccessInternal(nullptr); }

  void Error(const std::string& error_code, const std::string& error_message,
             const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  // Absent details go on as a null pointer.
  void Error(const std::string& error_code,
             const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  void NotImplemented() { NotImplementedInternal(); }

 protected:
  virtual void SuccessInternal(const T* result) = 0;
  virtual void ErrorInternal(const std::string& error_code,
                             const std::string& error_message,
                             const T* error_details) = 0;
  virtual void NotImplementedInternal() = 0;
};

}  // namespace flutter

#endif
