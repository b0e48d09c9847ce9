#include "engine/platform/ansi_code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>

namespace kestrel::engine::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status) || !c) {
    throw std::runtime_error(std::string("Cannot open code page converter ") + name + ": " +
                             u_errorName(status));
  }
  return c;
}

// ICU converters are not thread-safe; one pair per thread keeps the calls
// cheap without locking.
UConverter* AnsiConverter() {
  thread_local Converter c = [] {
    Converter conv = OpenConverter(SystemAnsiCodePageName());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(conv.get(), "?", 1, &status);
    return conv;
  }();
  return c.get();
}

UConverter* Utf8Converter() {
  thread_local Converter c = OpenConverter("UTF-8");
  return c.get();
}

// One pass through ICU's pivoting converter; a whole text at once, so the
// converters are reset before and flushed after.
std::string Convert(UConverter* to, UConverter* from, std::string_view text, size_t maxOut) {
  std::string out;
  if (text.empty()) return out;
  ucnv_resetToUnicode(from);
  ucnv_resetFromUnicode(to);
  out.resize(maxOut);
  char* target = out.data();
  const char* source = text.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, text.data() + text.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("Code page conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

}  // namespace

const char* SystemAnsiCodePageName() { return "windows-1251"; }

// One 8-bit character becomes at most three UTF-8 bytes; one character of
// up to four UTF-8 bytes becomes one 8-bit byte.
std::string AnsiToUtf8(std::string_view ansi) {
  return Convert(Utf8Converter(), AnsiConverter(), ansi, ansi.size() * 3 + 4);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return Convert(AnsiConverter(), Utf8Converter(), utf8, utf8.size() + 4);
}

}  // namespace kestrel::engine::platform
