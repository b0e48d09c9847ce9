/*
 * Converts text between the system 8-bit code page, UTF-16 and UTF-8 through ICU, and turns mixed
 * engine messages into UTF-8. The code page name sits behind a mutex next to an atomic generation
 * counter; each thread keeps its own converter and reopens it when the counter has moved, so a
 * change made by SetSystemAnsiCodePage reaches every thread on its next conversion. Code-page text
 * always passes through UTF-16: AnsiStringToUtf8 chains AnsiToWide and WideToUtf8, and
 * Utf8ToAnsiString chains Utf8ToWide and WideToAnsi. Each conversion sizes its output for the
 * worst case up front, trims it to the length ICU reports, and throws std::runtime_error when ICU
 * fails.
 */
#include "engine/platform/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kestrel::engine::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Guards gCodePage only; the generation counter is atomic so that the per-thread check needs no
// lock.
std::mutex gCodePageLock;
std::string gCodePage = kDefaultAnsiCodePage;
// Bumped on every change so that per-thread converters know to reopen.
std::atomic<unsigned> gGeneration{0};

// Returns null instead of throwing so that SetSystemAnsiCodePage can use it as a name check; the
// substitution byte is set here so that every converter writes '?' for characters the code page
// lacks.
ConverterPtr OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr c(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !c) return nullptr;
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(c.get(), "?", 1, &status);
  return c;
}

// ICU converters keep state and are not thread-safe: one per thread.
UConverter* AnsiConverter() {
  thread_local ConverterPtr conv;
  // Starts at ~0u; together with the null check this forces an open on a thread's first call.
  thread_local unsigned generation = ~0u;
  // The generation is read before the name: if a change lands between the two reads, the new name
  // is opened under the old number and the next call reopens once more, never the other way round.
  unsigned current = gGeneration.load(std::memory_order_acquire);
  if (!conv || generation != current) {
    conv = OpenConverter(GetSystemAnsiCodePage());
    if (!conv) throw std::runtime_error("Cannot open the ANSI code page converter");
    generation = current;
  }
  // Clears any state an earlier conversion on this thread left behind, since each call converts a
  // whole text.
  ucnv_reset(conv.get());
  return conv.get();
}

}  // namespace

std::string GetSystemAnsiCodePage() {
  std::lock_guard<std::mutex> guard(gCodePageLock);
  return gCodePage;
}

bool SetSystemAnsiCodePage(std::string_view icuName) {
  std::string name(icuName);
  // A trial open checks the name before anything changes, so gCodePage only ever holds a name ICU
  // could open.
  if (!OpenConverter(name)) return false;
  {
    std::lock_guard<std::mutex> guard(gCodePageLock);
    gCodePage = name;
  }
  // Bumped after the name is stored, so a thread that sees the new generation also reads the new
  // name.
  gGeneration.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::u16string AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return {};
  UConverter* conv = AnsiConverter();
  // A byte never yields more than two UTF-16 units.
  std::u16string out(ansi.size() * 2 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), ansi.data(),
                            static_cast<int32_t>(ansi.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ANSI to UTF-16 conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  if (wide.empty()) return {};
  UConverter* conv = AnsiConverter();
  // ucnv_getMaxCharSize bounds the bytes per UTF-16 unit, so cap covers every input; the extra
  // byte leaves room for a terminator.
  int32_t cap = static_cast<int32_t>(wide.size()) * ucnv_getMaxCharSize(conv) + 1;
  std::string out(static_cast<size_t>(cap), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), cap, wide.data(),
                              static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-16 to ANSI conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  if (wide.empty()) return {};
  // A UTF-16 unit yields at most three UTF-8 bytes, and a surrogate pair yields four from two
  // units, so size * 3 always suffices.
  std::string out(wide.size() * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Ill-formed UTF-16, such as a lone surrogate, becomes U+FFFD instead of failing.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, wide.data(),
                     static_cast<int32_t>(wide.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-16 to UTF-8 conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Each UTF-8 byte yields at most one UTF-16 unit (a four-byte sequence gives a pair), so size +
  // 1 is enough.
  std::u16string out(utf8.size() + 1, u'\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-8 to UTF-16 conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string AnsiStringToUtf8(std::string_view ansi) { return WideToUtf8(AnsiToWide(ansi)); }

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not well-formed).
size_t Utf8SequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  // The special leads narrow the second byte: E0 needs A0..BF (no overlong forms), ED needs 80..9F
  // (no surrogates), F0 needs 90..BF (no overlong forms) and F4 needs 80..8F (nothing past
  // U+10FFFF).
  uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the run counts as not well-formed.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// True only when the whole run splits into well-formed sequences with nothing left over.
bool IsWholeUtf8(std::string_view run) {
  for (size_t i = 0; i < run.size();) {
    const size_t n = Utf8SequenceAt(run, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string MessageTextToUtf8(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    // ASCII bytes are copied unchanged and split the message into runs, so each run of high bytes
    // is judged by itself.
    if (static_cast<uint8_t>(message[i]) < 0x80) {
      out += message[i++];
      continue;
    }
    size_t end = i;
    while (end < message.size() && static_cast<uint8_t>(message[end]) >= 0x80) ++end;
    const std::string_view run = message.substr(i, end - i);
    // Example: D0 A4 D0 B0 is two well-formed two-byte sequences and is kept as it is; a run
    // holding 0xC0 or 0xFF can never start a sequence, so the whole run is read in the code page.
    out += IsWholeUtf8(run) ? std::string(run) : AnsiStringToUtf8(run);
    i = end;
  }
  return out;
}

std::string Utf8ToAnsiString(std::string_view utf8) {
  // Malformed UTF-8 should come out as '?', like any other unmappable input.
  std::u16string wide = Utf8ToWide(utf8);
  for (char16_t& c : wide) {
    // A U+FFFD already present in the input cannot be told apart here and becomes '?' as well.
    if (c == 0xFFFD) c = u'?';
  }
  return WideToAnsi(wide);
}

}  // namespace kestrel::engine::platform
