/*
 * Compares two typed values and decides which common type two base field types meet in.
 * CompareValueData settles NULLs first. It looks up the common type in kCommonTypes when the types
 * differ or are CLOBs, converts either side with ConvertValueData, and orders the same-type images
 * in CompareSameType. kCommonTypes is built at compile time from kCommonTypeRules, and
 * GetCommonDataType reads it for comparison or for computing. Text is ordered by the platform
 * collation, numbers and dates by their decoded images, and a type with no ordering raises 30047.
 */
#include "engine/records/value_compare.h"

#include <array>
#include <string>
#include <vector>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/platform/collation.h"
#include "engine/records/value_convert.h"
#include "engine/records/value_image.h"

namespace kestrel::engine {
namespace {

// Uses only operator<, so two values neither of which is less than the other compare equal.
template <typename T>
TABSCompareResult Order(const T& a, const T& b) {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;
}

// Maps the collation's three results. Any other return raises 30045 with that code when the caller
// passes 30045 (ANSI text), otherwise 30046 (wide text).
TABSCompareResult FromCollation(int r, int32_t failureCode) {
  switch (r) {
    case platform::kCollateLess: return cmprLower;
    case platform::kCollateEqual: return cmprEqual;
    case platform::kCollateGreater: return cmprGreater;
    default: break;
  }
  if (failureCode == 30045) throw EABSException(30045, msg::UnknownReturnCode, r);
  throw EABSException(30046, msg::UnicodeNotSupported);
}

template <typename S>
void LimitLength(S& text, int32_t length) {
  // A negative length means no limit. Otherwise both texts are cut to length characters, so "abcd"
  // and "abcx" with length 3 compare equal.
  if (length >= 0 && text.size() > static_cast<size_t>(length)) text.resize(static_cast<size_t>(length));
}

TABSCompareResult CompareSameType(const uint8_t* l, int32_t ls, const uint8_t* r, int32_t rs,
                                  TABSBaseFieldType type, bool caseInsensitive, int32_t length) {
  // Both images are checked against the type's size before any decoding reads them.
  CheckValueImageSize(type, ls);
  CheckValueImageSize(type, rs);
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes: {
      // All three ANSI-side types are read with the bftChar image reader.
      std::string a = AnsiTextOfImage(l, ls, bftChar);
      std::string b = AnsiTextOfImage(r, rs, bftChar);
      LimitLength(a, length);
      LimitLength(b, length);
      // The case flag goes to the collation.
      return FromCollation(platform::CollateAnsi(a, b, caseInsensitive), 30045);
    }
    case bftWideChar:
    case bftWideVarchar: {
      std::u16string a = WideTextOfImage(l, ls, bftWideChar);
      std::u16string b = WideTextOfImage(r, rs, bftWideChar);
      LimitLength(a, length);
      LimitLength(b, length);
      return FromCollation(platform::CollateWide(a, b, caseInsensitive), 30046);
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      // Decoding sign- or zero-extends by type, so one 64-bit order serves.
      return Order(DecodeIntegerImage(l, type), DecodeIntegerImage(r, type));
    case bftSignedInt64: {
      // High words signed, then low words unsigned.
      TABSCompareResult high = Order(DecodeInt32(l + 4), DecodeInt32(r + 4));
      if (high != cmprEqual) return high;
      return Order(DecodeFixed32(l), DecodeFixed32(r));
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      // All four float types, currency included, are ordered by their decoded floating-point
      // values.
      return Order(DecodeFloatImage(l, type), DecodeFloatImage(r, type));
    case bftDate:
    case bftTime:
      // A date or a time is a single 32-bit value.
      return Order(DecodeInt32(l), DecodeInt32(r));
    case bftDateTime: {
      // A date-time holds the date at offset 0 and the time at offset 4; the date decides and the
      // time breaks ties.
      TABSCompareResult date = Order(DecodeInt32(l), DecodeInt32(r));
      if (date != cmprEqual) return date;
      return Order(DecodeInt32(l + 4), DecodeInt32(r + 4));
    }
    case bftLogical:
      // Any nonzero 16-bit value is true, and false orders below true.
      return Order(DecodeFixed16(l) != 0, DecodeFixed16(r) != 0);
    default:
      // Reached, for example, by bftBlob against bftBlob, which CompareValueData passes straight
      // through because the types are equal and not CLOBs.
      throw EABSException(30047, msg::UnknownDataType, GetBaseFieldTypeName(type));
  }
}

}  // namespace

namespace {

using T = TABSBaseFieldType;

// Stand-ins for "type A itself" and "type B itself" in the table below.
constexpr T kTypeA = static_cast<T>(0xFE);
// kTypeA and kTypeB are replaced by the pair's own A or B type when the table is built.
constexpr T kTypeB = static_cast<T>(0xFF);

// For types A in [FirstA, LastA] and B in [FirstB, LastB]: the common type
// when comparing and when computing. The first rule that covers a pair
// decides; a pair no rule covers has none (bftUnknown).
struct TCommonTypeRule {
  // The ranges are inclusive over the enum's numeric values, so each range depends on the
  // declaration order of TABSBaseFieldType.
  T FirstA, LastA, FirstB, LastB;
  // CompareValueData uses ForComparison; Otherwise is the result for computing with the pair.
  T ForComparison, Otherwise;
};

// One A type with the same result for both uses.
constexpr TCommonTypeRule Rule(T a, T firstB, T lastB, T result) { return {a, a, firstB, lastB, result, result}; }
// One A type whose comparison result differs from its computing result.
constexpr TCommonTypeRule Rule(T a, T firstB, T lastB, T forComparison, T otherwise) {
  return {a, a, firstB, lastB, forComparison, otherwise};
}
// A range of A types with the same result for both uses.
constexpr TCommonTypeRule Rules(T firstA, T lastA, T firstB, T lastB, T result) {
  return {firstA, lastA, firstB, lastB, result, result};
}

// Rows in the order of the storage types; within a row, the exceptions come
// before the catch-all.
constexpr TCommonTypeRule kCommonTypeRules[] = {
    // bftChar: wide text wins, then the varying forms; dates are compared as dates.
    Rule(bftChar, bftBlob, bftBlob, bftUnknown),
    Rule(bftChar, bftWideChar, bftWideChar, bftWideChar),
    Rule(bftChar, bftWideClob, bftWideClob, bftWideChar),
    Rule(bftChar, bftVarchar, bftWideVarchar, kTypeB),
    Rule(bftChar, bftDate, bftDateTime, kTypeB, bftChar),
    Rule(bftChar, bftChar, bftCurrency, bftChar),
    // bftWideChar
    Rule(bftWideChar, bftBlob, bftBlob, bftUnknown),
    Rule(bftWideChar, bftWideVarchar, bftWideVarchar, bftWideVarchar),
    Rule(bftWideChar, bftDate, bftDateTime, kTypeB, bftWideChar),
    Rule(bftWideChar, bftChar, bftCurrency, bftWideChar),
    // bftVarchar
    Rule(bftVarchar, bftBlob, bftBlob, bftUnknown),
    Rule(bftVarchar, bftWideChar, bftWideChar, bftWideChar),
    Rule(bftVarchar, bftWideVarchar, bftWideVarchar, bftWideVarchar),
    Rule(bftVarchar, bftWideClob, bftWideClob, bftWideVarchar),
    Rule(bftVarchar, bftDate, bftDateTime, kTypeB, bftVarchar),
    Rule(bftVarchar, bftChar, bftCurrency, bftVarchar),
    // bftWideVarchar
    Rule(bftWideVarchar, bftDate, bftDateTime, kTypeB, bftWideVarchar),
    Rule(bftWideVarchar, bftChar, bftExtended, bftWideVarchar),
    Rule(bftWideVarchar, bftClob, bftCurrency, bftWideVarchar),
    // bftSignedInt8, bftSignedInt16
    Rules(bftSignedInt8, bftSignedInt16, bftChar, bftWideVarchar, kTypeB),
    Rules(bftSignedInt8, bftSignedInt16, bftSignedInt8, bftSignedInt8, kTypeA),
    Rules(bftSignedInt8, bftSignedInt16, bftLogical, bftLogical, kTypeA),
    Rules(bftSignedInt8, bftSignedInt16, bftSignedInt16, bftSignedInt16, bftSignedInt16),
    Rules(bftSignedInt8, bftSignedInt16, bftUnsignedInt8, bftUnsignedInt8, bftSignedInt16),
    Rules(bftSignedInt8, bftSignedInt16, bftSignedInt32, bftDateTime, kTypeB),
    Rules(bftSignedInt8, bftSignedInt16, bftCurrency, bftCurrency, kTypeB),
    // bftSignedInt32
    Rule(bftSignedInt32, bftChar, bftWideVarchar, kTypeB),
    Rule(bftSignedInt32, bftSignedInt64, bftSignedInt64, bftSignedInt64),
    Rule(bftSignedInt32, bftUnsignedInt32, bftUnsignedInt32, bftSignedInt64),
    Rule(bftSignedInt32, bftSingle, bftDateTime, kTypeB),
    Rule(bftSignedInt32, bftCurrency, bftCurrency, kTypeB),
    Rule(bftSignedInt32, bftSignedInt8, bftUnsignedInt16, bftSignedInt32),
    Rule(bftSignedInt32, bftLogical, bftLogical, bftSignedInt32),
    // bftSignedInt64
    Rule(bftSignedInt64, bftChar, bftWideVarchar, kTypeB),
    Rule(bftSignedInt64, bftSignedInt8, bftUnsignedInt32, bftSignedInt64),
    Rule(bftSignedInt64, bftLogical, bftLogical, bftSignedInt64),
    Rule(bftSignedInt64, bftSingle, bftDateTime, kTypeB),
    Rule(bftSignedInt64, bftCurrency, bftCurrency, kTypeB),
    // bftUnsignedInt8
    Rule(bftUnsignedInt8, bftChar, bftWideVarchar, kTypeB),
    Rule(bftUnsignedInt8, bftSignedInt8, bftSignedInt16, bftSignedInt16),
    Rule(bftUnsignedInt8, bftSignedInt32, bftSignedInt64, kTypeB),
    Rule(bftUnsignedInt8, bftUnsignedInt8, bftUnsignedInt8, bftUnsignedInt8),
    Rule(bftUnsignedInt8, bftLogical, bftLogical, bftUnsignedInt8),
    Rule(bftUnsignedInt8, bftUnsignedInt16, bftDateTime, kTypeB),
    Rule(bftUnsignedInt8, bftCurrency, bftCurrency, kTypeB),
    // bftUnsignedInt16
    Rule(bftUnsignedInt16, bftChar, bftWideVarchar, kTypeB),
    Rule(bftUnsignedInt16, bftSignedInt8, bftSignedInt32, bftSignedInt32),
    Rule(bftUnsignedInt16, bftSignedInt64, bftSignedInt64, bftSignedInt64),
    Rule(bftUnsignedInt16, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt16),
    Rule(bftUnsignedInt16, bftLogical, bftLogical, bftUnsignedInt16),
    Rule(bftUnsignedInt16, bftUnsignedInt32, bftDateTime, kTypeB),
    Rule(bftUnsignedInt16, bftCurrency, bftCurrency, kTypeB),
    // bftUnsignedInt32
    Rule(bftUnsignedInt32, bftChar, bftWideVarchar, kTypeB),
    Rule(bftUnsignedInt32, bftSignedInt8, bftSignedInt64, bftSignedInt64),
    Rule(bftUnsignedInt32, bftUnsignedInt8, bftUnsignedInt32, bftUnsignedInt32),
    Rule(bftUnsignedInt32, bftLogical, bftLogical, bftUnsignedInt32),
    Rule(bftUnsignedInt32, bftSingle, bftDateTime, kTypeB),
    Rule(bftUnsignedInt32, bftCurrency, bftCurrency, kTypeB),
    // bftSingle, bftDouble, bftExtended: the wider float wins.
    Rule(bftSingle, bftChar, bftWideVarchar, kTypeB),
    Rule(bftSingle, bftSignedInt8, bftSingle, bftSingle),
    Rule(bftSingle, bftLogical, bftLogical, bftSingle),
    Rule(bftSingle, bftDouble, bftDateTime, kTypeB),
    Rule(bftSingle, bftCurrency, bftCurrency, kTypeB),
    Rule(bftDouble, bftChar, bftWideVarchar, kTypeB),
    Rule(bftDouble, bftSignedInt8, bftDouble, bftDouble),
    Rule(bftDouble, bftLogical, bftLogical, bftDouble),
    Rule(bftDouble, bftExtended, bftDateTime, kTypeB),
    Rule(bftDouble, bftCurrency, bftCurrency, kTypeB),
    Rule(bftExtended, bftChar, bftWideVarchar, kTypeB),
    Rule(bftExtended, bftSignedInt8, bftExtended, bftExtended),
    Rule(bftExtended, bftLogical, bftLogical, bftExtended),
    Rule(bftExtended, bftDate, bftDateTime, kTypeB),
    Rule(bftExtended, bftCurrency, bftCurrency, kTypeB),
    // bftDate, bftTime, bftDateTime: text is compared as the date or time.
    Rule(bftDate, bftChar, bftWideVarchar, bftDate, kTypeB),
    Rule(bftDate, bftSignedInt8, bftDate, bftDate),
    Rule(bftDate, bftTime, bftDateTime, bftDateTime),
    Rule(bftTime, bftChar, bftWideVarchar, bftTime, kTypeB),
    Rule(bftTime, bftSignedInt8, bftExtended, bftTime),
    Rule(bftTime, bftTime, bftTime, bftTime),
    Rule(bftTime, bftDate, bftDate, bftDateTime),
    Rule(bftTime, bftDateTime, bftDateTime, bftDateTime),
    Rule(bftDateTime, bftChar, bftWideVarchar, bftDateTime, kTypeB),
    Rule(bftDateTime, bftSignedInt8, bftDateTime, bftDateTime),
    // bftClob, bftWideClob: only text meets them.
    Rule(bftClob, bftChar, bftChar, bftChar),
    Rule(bftClob, bftClob, bftClob, bftChar),
    Rule(bftClob, bftWideChar, bftWideChar, bftWideChar),
    Rule(bftClob, bftWideClob, bftWideClob, bftWideChar),
    Rule(bftClob, bftVarchar, bftWideVarchar, kTypeB),
    Rule(bftWideClob, bftChar, bftWideChar, bftWideChar),
    Rule(bftWideClob, bftClob, bftWideClob, bftWideChar),
    Rule(bftWideClob, bftVarchar, bftWideVarchar, bftWideVarchar),
    // bftLogical
    Rule(bftLogical, bftChar, bftExtended, kTypeB),
    Rule(bftLogical, bftLogical, bftLogical, bftLogical),
    // bftCurrency
    Rule(bftCurrency, bftChar, bftWideVarchar, kTypeB),
    Rule(bftCurrency, bftSingle, bftExtended, kTypeB),
    Rule(bftCurrency, bftSignedInt8, bftUnsignedInt32, bftCurrency),
    Rule(bftCurrency, bftCurrency, bftCurrency, bftCurrency),
    // bftUnknown, bftBlob, bftBytes, bftVarBytes and bftBFile meet nothing.
};

// One slot per type value, from 0 to kLastBaseFieldType.
constexpr int kTypeCount = kLastBaseFieldType + 1;

// [A][B][0 otherwise, 1 for comparison], built once from the rules.
using TCommonTypeTable = std::array<std::array<std::array<T, 2>, kTypeCount>, kTypeCount>;

// Scans the rules for every pair, and the break keeps the first match, so exceptions must stay
// above a row's catch-all. For example, bftSignedInt8 against bftUnsignedInt8 passes the text,
// bftSignedInt8, bftLogical and bftSignedInt16 rules and stops at the bftUnsignedInt8 rule, giving
// bftSignedInt16 for both uses. bftChar against bftDate stops at the date rule, giving bftDate for
// comparison and bftChar otherwise.
constexpr TCommonTypeTable BuildCommonTypeTable() {
  TCommonTypeTable table{};
  for (int a = 0; a < kTypeCount; ++a) {
    for (int b = 0; b < kTypeCount; ++b) {
      // A pair that no rule covers keeps bftUnknown in both slots.
      table[a][b] = {bftUnknown, bftUnknown};
      for (const TCommonTypeRule& r : kCommonTypeRules) {
        if (a < r.FirstA || a > r.LastA || b < r.FirstB || b > r.LastB) continue;
        auto resolve = [a, b](T t) { return t == kTypeA ? T(a) : t == kTypeB ? T(b) : t; };
        // Slot 0 takes the computing result and slot 1 the comparison result, matching the index
        // GetCommonDataType reads.
        table[a][b] = {resolve(r.Otherwise), resolve(r.ForComparison)};
        break;
      }
    }
  }
  return table;
}

// Evaluated at compile time, so each lookup is a single index.
constexpr TCommonTypeTable kCommonTypes = BuildCommonTypeTable();

}  // namespace

TABSBaseFieldType GetCommonDataType(TABSBaseFieldType typeA, TABSBaseFieldType typeB,
                                    bool forComparison) {
  // Values outside the table yield bftUnknown instead of reading past it.
  if (typeA >= kTypeCount || typeB >= kTypeCount) return bftUnknown;
  return kCommonTypes[typeA][typeB][forComparison ? 1 : 0];
}

TABSCompareResult CompareValueData(const uint8_t* leftData, int32_t leftSize,
                                   const uint8_t* rightData, int32_t rightSize,
                                   TABSBaseFieldType leftType, TABSBaseFieldType rightType,
                                   bool leftIsNull, bool rightIsNull, bool caseInsensitive,
                                   int32_t length) {
  // NULLs are decided before any type check, so a NULL compares even against an incompatible type.
  if (leftIsNull || rightIsNull) {
    if (leftIsNull && rightIsNull) return cmprBothNull;
    return leftIsNull ? cmprLeftNull : cmprRightNull;
  }
  TABSBaseFieldType common = leftType;
  // Equal types normally compare directly. CLOB pairs still go through the table because
  // CompareSameType has no CLOB case; bftClob against bftClob becomes bftChar.
  if (leftType != rightType || leftType == bftClob || leftType == bftWideClob) {
    common = GetCommonDataType(leftType, rightType, true);
    // 30044 names both types when the pair has no common type for comparison.
    if (common == bftUnknown) {
      throw EABSException(30044, msg::CannotCompareIncompatible, GetBaseFieldTypeName(leftType),
                          GetBaseFieldTypeName(rightType));
    }
  }
  std::vector<uint8_t> leftImage, rightImage;
  // The converted images live in the local vectors until the comparison returns, so the rebound
  // pointers stay valid throughout.
  if (leftType != common) {
    leftImage = ConvertValueData(leftData, leftSize, leftType, common);
    leftData = leftImage.data();
    leftSize = static_cast<int32_t>(leftImage.size());
  }
  if (rightType != common) {
    rightImage = ConvertValueData(rightData, rightSize, rightType, common);
    rightData = rightImage.data();
    rightSize = static_cast<int32_t>(rightImage.size());
  }
  // length and caseInsensitive only affect the text types.
  return CompareSameType(leftData, leftSize, rightData, rightSize, common, caseInsensitive, length);
}

// A NULL sorts before any value: a left NULL gives -1, a right NULL gives 1, and both NULL or
// equal give 0.
int CompareResultSign(TABSCompareResult result) {
  switch (result) {
    case cmprLower:
    case cmprLeftNull: return -1;
    case cmprGreater:
    case cmprRightNull: return 1;
    default: return 0;
  }
}

}  // namespace kestrel::engine
