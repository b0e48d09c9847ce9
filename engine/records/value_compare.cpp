#include "engine/records/value_compare.h"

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

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

template <typename T>
TABSCompareResult Order(const T& a, const T& b) {
  if (a < b) return cmprLower;
  if (b < a) return cmprGreater;
  return cmprEqual;
}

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
  if (length >= 0 && text.size() > static_cast<size_t>(length)) text.resize(static_cast<size_t>(length));
}

TABSCompareResult CompareSameType(const uint8_t* l, int32_t ls, const uint8_t* r, int32_t rs,
                                  TABSBaseFieldType type, bool caseInsensitive, int32_t length) {
  CheckValueImageSize(type, ls);
  CheckValueImageSize(type, rs);
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes: {
      std::string a = AnsiTextOfImage(l, ls, bftChar);
      std::string b = AnsiTextOfImage(r, rs, bftChar);
      LimitLength(a, length);
      LimitLength(b, length);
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
      return Order(DecodeFloatImage(l, type), DecodeFloatImage(r, type));
    case bftDate:
    case bftTime:
      return Order(DecodeInt32(l), DecodeInt32(r));
    case bftDateTime: {
      TABSCompareResult date = Order(DecodeInt32(l), DecodeInt32(r));
      if (date != cmprEqual) return date;
      return Order(DecodeInt32(l + 4), DecodeInt32(r + 4));
    }
    case bftLogical:
      return Order(DecodeFixed16(l) != 0, DecodeFixed16(r) != 0);
    default:
      throw EABSException(30047, msg::UnknownDataType, GetBaseFieldTypeName(type));
  }
}

}  // namespace

TABSBaseFieldType GetCommonDataType(TABSBaseFieldType typeA, TABSBaseFieldType typeB,
                                    bool forComparison) {
  const int a = typeA, b = typeB;
  const bool f = forComparison;
  auto T = [](int code) { return static_cast<TABSBaseFieldType>(code); };
  // "0, 18, 23 and above" in the rows of the ANSI and wide text types.
  const bool noText = b == 0 || b == 18 || b >= 23;
  switch (a) {
    case 1:
      if (noText) return bftUnknown;
      if (b == 2 || b == 20) return bftWideChar;
      if (b == 3 || b == 4) return T(b);
      if (In(b, 15, 17)) return f ? T(b) : bftChar;
      return bftChar;
    case 2:
      if (noText) return bftUnknown;
      if (b == 4) return bftWideVarchar;
      if (In(b, 15, 17)) return f ? T(b) : bftWideChar;
      return bftWideChar;
    case 3:
      if (noText) return bftUnknown;
      if (b == 2) return bftWideChar;
      if (b == 4 || b == 20) return bftWideVarchar;
      if (In(b, 15, 17)) return f ? T(b) : bftVarchar;
      return bftVarchar;
    case 4:
      if (In(b, 1, 14) || In(b, 19, 22)) return bftWideVarchar;
      if (In(b, 15, 17)) return f ? T(b) : bftWideVarchar;
      return bftUnknown;
    case 5:
    case 6:
      if (In(b, 1, 4)) return T(b);
      if (b == 5 || b == 21) return T(a);
      if (b == 6 || b == 9) return bftSignedInt16;
      if (b == 7 || b == 8 || b == 10 || b == 11) return T(b);
      if (In(b, 12, 17) || b == 22) return T(b);
      return bftUnknown;
    case 7:
      if (In(b, 1, 4)) return T(b);
      if (b == 8 || b == 11) return bftSignedInt64;
      if (In(b, 12, 17) || b == 22) return T(b);
      if (b == 0 || In(b, 18, 20) || b >= 23) return bftUnknown;
      return bftSignedInt32;
    case 8:
      if (In(b, 1, 4)) return T(b);
      if (In(b, 5, 11) || b == 21) return bftSignedInt64;
      if (In(b, 12, 17) || b == 22) return T(b);
      return bftUnknown;
    case 9:
      if (In(b, 1, 4)) return T(b);
      if (b == 5 || b == 6) return bftSignedInt16;
      if (b == 7 || b == 8) return T(b);
      if (b == 9 || b == 21) return bftUnsignedInt8;
      if (In(b, 10, 17) || b == 22) return T(b);
      return bftUnknown;
    case 10:
      if (In(b, 1, 4)) return T(b);
      if (In(b, 5, 7)) return bftSignedInt32;
      if (b == 8) return bftSignedInt64;
      if (b == 9 || b == 10 || b == 21) return bftUnsignedInt16;
      if (In(b, 11, 17) || b == 22) return T(b);
      return bftUnknown;
    case 11:
      if (In(b, 1, 4)) return T(b);
      if (In(b, 5, 8)) return bftSignedInt64;
      if (In(b, 9, 11) || b == 21) return bftUnsignedInt32;
      if (In(b, 12, 17) || b == 22) return T(b);
      return bftUnknown;
    case 12:
    case 13:
    case 14:
      if (In(b, 1, 4)) return T(b);
      if (In(b, 5, a) || b == 21) return T(a);
      if (In(b, a + 1, 17) || b == 22) return T(b);
      return bftUnknown;
    case 15:
      if (In(b, 1, 4)) return f ? bftDate : T(b);
      if (In(b, 5, 15)) return bftDate;
      if (b == 16 || b == 17) return bftDateTime;
      return bftUnknown;
    case 16:
      if (In(b, 1, 4)) return f ? bftTime : T(b);
      if (In(b, 5, 14) || b == 16) return bftTime;
      if (b == 15 || b == 17) return bftDateTime;
      return bftUnknown;
    case 17:
      if (In(b, 1, 4)) return f ? bftDateTime : T(b);
      if (In(b, 5, 17)) return bftDateTime;
      return bftUnknown;
    case 19:
      if (b == 1 || b == 19) return bftChar;
      if (b == 2 || b == 20) return bftWideChar;
      if (b == 3 || b == 4) return T(b);
      return bftUnknown;
    case 20:
      if (b == 1 || b == 2 || b == 19 || b == 20) return bftWideChar;
      if (b == 3 || b == 4) return bftWideVarchar;
      return bftUnknown;
    case 21:
      if (In(b, 1, 14)) return T(b);
      if (b == 21) return bftLogical;
      return bftUnknown;
    case 22:
      if (In(b, 1, 4) || In(b, 12, 14)) return T(b);
      if (In(b, 5, 11) || b == 22) return bftCurrency;
      return bftUnknown;
    default:
      return bftUnknown;
  }
}

TABSCompareResult CompareValueData(const uint8_t* leftData, int32_t leftSize,
                                   const uint8_t* rightData, int32_t rightSize,
                                   TABSBaseFieldType leftType, TABSBaseFieldType rightType,
                                   bool leftIsNull, bool rightIsNull, bool caseInsensitive,
                                   int32_t length) {
  if (leftIsNull || rightIsNull) {
    if (leftIsNull && rightIsNull) return cmprBothNull;
    return leftIsNull ? cmprLeftNull : cmprRightNull;
  }
  TABSBaseFieldType common = leftType;
  if (leftType != rightType || leftType == bftClob || leftType == bftWideClob) {
    common = GetCommonDataType(leftType, rightType, true);
    if (common == bftUnknown) {
      throw EABSException(30044, msg::CannotCompareIncompatible, GetBaseFieldTypeName(leftType),
                          GetBaseFieldTypeName(rightType));
    }
  }
  std::vector<uint8_t> leftImage, rightImage;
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
  return CompareSameType(leftData, leftSize, rightData, rightSize, common, caseInsensitive, length);
}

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
