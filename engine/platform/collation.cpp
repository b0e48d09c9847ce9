/*
 * Compares and cases text with ICU collators and case mapping under the Russian locale, set up to
 * match the system collation in whose order existing index pages were written. Each thread opens
 * two collators on first use, one per strength, and CollateWide picks between them. CollateAnsi
 * and the Ansi casing functions carry 8-bit text through the code-page converters to UTF-16 and
 * back. A collator that failed to open yields kCollateFailed rather than an exception.
 */
#include "engine/platform/collation.h"

#include <unicode/ucol.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <memory>

#include "engine/platform/code_page.h"

namespace kestrel::engine::platform {
namespace {

constexpr const char* kCollationLocale = "ru";

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr OpenCollator(bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr c(ucol_open(kCollationLocale, &status));
  if (U_FAILURE(status) || !c) return nullptr;
  // String-sort mode: punctuation is never ignorable.
  ucol_setAttribute(c.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // Secondary strength compares base letters and accents but not case; tertiary adds case.
  ucol_setAttribute(c.get(), UCOL_STRENGTH, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY,
                    &status);
  // The locale's own data moves Cyrillic ahead of Latin; the system collation
  // that wrote existing index pages keeps the common script order (Latin
  // first), so the reordering is undone.
  int32_t none = UCOL_REORDER_CODE_NONE;
  ucol_setReorderCodes(c.get(), &none, 1, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Creating a collator costs far more than a comparison: one per thread and
// strength, made on first use.
UCollator* Collator(bool caseInsensitive) {
  // If an open fails, the pointer stays null for the thread's lifetime, and every comparison at
  // that strength reports kCollateFailed.
  thread_local CollatorPtr sensitive = OpenCollator(false);
  thread_local CollatorPtr insensitive = OpenCollator(true);
  return caseInsensitive ? insensitive.get() : sensitive.get();
}

// ICU's -1/0/1 become 1/2/3; for example, UCOL_LESS gives kCollateLess.
int ToResult(UCollationResult r) {
  switch (r) {
    case UCOL_LESS: return kCollateLess;
    case UCOL_EQUAL: return kCollateEqual;
    case UCOL_GREATER: return kCollateGreater;
  }
  return kCollateFailed;
}

std::u16string ChangeCase(std::u16string_view text, bool upper) {
  if (text.empty()) return {};
  // Casing can change the length, so a little slack is given; on overflow ICU reports the needed
  // length n, and the second attempt uses n + 1.
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = upper ? u_strToUpper(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), kCollationLocale, &status)
                      : u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), kCollationLocale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      continue;
    }
    // Any other failure leaves the text uncased instead of throwing.
    if (U_FAILURE(status)) return std::u16string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::u16string(text);
}

}  // namespace

int CollateWide(std::u16string_view left, std::u16string_view right, bool caseInsensitive) {
  UCollator* c = Collator(caseInsensitive);
  if (!c) return kCollateFailed;
  return ToResult(ucol_strcoll(c, left.data(), static_cast<int32_t>(left.size()), right.data(),
                               static_cast<int32_t>(right.size())));
}

int CollateAnsi(std::string_view left, std::string_view right, bool caseInsensitive) {
  return CollateWide(AnsiToWide(left), AnsiToWide(right), caseInsensitive);
}

std::u16string WideUpperCase(std::u16string_view text) { return ChangeCase(text, true); }
std::u16string WideLowerCase(std::u16string_view text) { return ChangeCase(text, false); }
// A cased character the code page lacks comes back as '?' from WideToAnsi.
std::string AnsiUpperCase(std::string_view text) { return WideToAnsi(WideUpperCase(AnsiToWide(text))); }
std::string AnsiLowerCase(std::string_view text) { return WideToAnsi(WideLowerCase(AnsiToWide(text))); }

}  // namespace kestrel::engine::platform
