// The engine's two exception classes. Every engine failure leaves through
// EABSException (text + five-digit native code naming the raising site);
// cursor failures inside edit/post/cancel/delete reach the application as
// EABSEngineError with a small negative engine code.
//
// These sit in the components folder with the rest of the engine's public
// face, but every engine layer raises them; they depend on nothing else.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/printf.h>

namespace kestrel::engine {

// The data layer's database error: component misuse (blank name, closed
// dataset) is reported with it and no native code.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

class EABSException : public std::runtime_error {
 public:
  EABSException(int32_t nativeErrorCode, const std::string& errorMsg);

  // errorMsg is a printf-style format ("%d", "%s"); a format that does not
  // fit its arguments is shown unformatted with " Arguments are invalid!".
  template <typename... Args>
  EABSException(int32_t nativeErrorCode, const char* errorMsg, Args&&... args)
      : EABSException(nativeErrorCode, FormatMessage(errorMsg, std::forward<Args>(args)...)) {}

  // The same error with where it happened (a table, a record) put before
  // its text.
  EABSException(const std::string& context, const EABSException& error);

  int32_t NativeError() const { return FNativeError; }

  template <typename... Args>
  static std::string FormatMessage(const char* format, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return format;
    } else {
      try {
        return fmt::sprintf(format, std::forward<Args>(args)...);
      } catch (const std::exception&) {
        return std::string(format) + " Arguments are invalid!";
      }
    }
  }

 private:
  int32_t FNativeError;
};

// Builds the full message text for a native code without throwing.
std::string ABSNativeMessage(int32_t nativeErrorCode, const std::string& errorMsg);

class EABSEngineError : public EDatabaseError {
 public:
  EABSEngineError(int32_t errorCode, const std::string& errorMessage);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// Engine error codes a cursor hands up to its dataset.
enum : int32_t {
  ABS_ERR_OK = 0,
  ABS_ERR_INSERT_RECORD = -1,
  ABS_ERR_UPDATE_RECORD = -2,
  ABS_ERR_DELETE_RECORD = -3,
  ABS_ERR_UPDATE_RECORD_MODIFIED = -4,
  ABS_ERR_DELETE_RECORD_MODIFIED = -5,
  ABS_ERR_UPDATE_RECORD_DELETED = -6,
  ABS_ERR_DELETE_RECORD_DELETED = -7,
  ABS_ERR_CONSTRAINT_VIOLATED = -8,
  ABS_ERR_UPDATE_RECORD_TEMPORARY = -9,
  ABS_ERR_DELETE_RECORD_TEMPORARY = -10,
  ABS_ERR_CANCEL_TEMPORARY = -11,
  ABS_ERR_RECORD_LOCKED = -12,
  ABS_ERR_TABLE_LOCKED = -13,
};

// The text for an engine error code; code -8 carries its own text, so the
// caller passes it and it is returned unchanged. Unknown codes give "".
std::string EngineErrorText(int32_t errorCode, const std::string& passedMessage = {});

// Raises EABSEngineError for a non-zero cursor error code.
void RaiseEngineErrorIfAny(int32_t errorCode, const std::string& passedMessage);

}  // namespace kestrel::engine
