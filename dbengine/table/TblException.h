#pragma once
// The engine's own failures: ETblException carries a native code chosen by
// the raiser and a text taken from the engine's message table through the
// native-to-text table. Other engine failures are plain platform::Exception
// with a literal text naming the class and the operation.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

#include "platform/Exception.h"

namespace dbengine {

// One value for a placeholder of a message text: "%s" takes a string, "%d"
// an integer (a value of the other kind is written as it is, never misread).
using TTblFormatArg = std::variant<std::string, std::int64_t>;

class ETblException : public platform::Exception {
 public:
  // component: the name of the raising component; empty for none.
  ETblException(std::int32_t nativeCode, const std::string& component = {});
  ETblException(std::int32_t nativeCode, std::initializer_list<TTblFormatArg> args,
                const std::string& component = {});

  // Index of the text chosen for the native code (0 when the code has no text).
  std::int32_t ErrorCode() const { return FErrorCode; }
  std::int32_t NativeErrorCode() const { return FNativeErrorCode; }

 private:
  std::int32_t FErrorCode;
  std::int32_t FNativeErrorCode;
};

// Index into the message table for a native code; 0 ("Unknown error") when no
// row names the code.
std::int32_t ETblNativeToErrorCode(std::int32_t nativeCode);
// Text at an index of the message table; empty outside the table.
const char* ETblErrorMessage(std::int32_t errorCode);

// Formats a message text: "%s" and "%d" take the next argument, "%%" is a
// percent sign; a placeholder without an argument is dropped.
std::string ETblFormat(const std::string& text, std::initializer_list<TTblFormatArg> args);

// The whole message as the exception carries it: "[component: ]text - Native
// error: NNNNN", the code right-aligned in five places padded with zeros.
std::string ETblBuildMessage(std::int32_t nativeCode, std::initializer_list<TTblFormatArg> args,
                             const std::string& component);

// Raises ETblException for a native code with the values of its placeholders.
[[noreturn]] void RaiseTblError(std::int32_t nativeCode,
                                std::initializer_list<TTblFormatArg> args = {},
                                const std::string& component = {});

// The engine's plain failure: "Error in <where> - <what>".
[[noreturn]] void RaiseEngineError(const std::string& where, const std::string& what);

}  // namespace dbengine
