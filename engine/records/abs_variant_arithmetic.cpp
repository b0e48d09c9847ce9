// Arithmetic of TABSVariant, used by expressions: negation and the four
// operators. Both sides meet in their common (non-comparison) type; the
// left value is cast to it and receives the result.
#include <cmath>

#include "engine/platform/abs_const.h"
#include "engine/platform/abs_exception.h"
#include "engine/platform/coding.h"
#include "engine/records/abs_variant.h"
#include "engine/records/value_convert.h"
#include "engine/records/value_image.h"

namespace kestrel::engine {
namespace {

// Wrapping integer arithmetic: overflow keeps the low bits, as the fixed
// width of the result type would anyway.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// How values of a common type are combined.
enum TArithFamily : uint8_t {
  afNone,      // no arithmetic at all
  afText,      // + concatenates
  afInteger,   // wrapping 64-bit arithmetic, stored at the type's width
  afFloat,     // long double arithmetic (currency too)
  afDayCount,  // dates count days, times milliseconds
  afDateTime,  // both parts, whole days carried out of the time
  afLogical,   // + is OR, * is AND
};

struct TArithFamilyRow {
  TABSBaseFieldType Type;
  TArithFamily Family;
};

constexpr TArithFamilyRow kArithFamilies[] = {
    {bftChar, afText},          {bftWideChar, afText},        {bftVarchar, afText},
    {bftWideVarchar, afText},   {bftSignedInt8, afInteger},   {bftSignedInt16, afInteger},
    {bftSignedInt32, afInteger}, {bftSignedInt64, afInteger}, {bftUnsignedInt8, afInteger},
    {bftUnsignedInt16, afInteger}, {bftUnsignedInt32, afInteger}, {bftSingle, afFloat},
    {bftDouble, afFloat},       {bftExtended, afFloat},       {bftCurrency, afFloat},
    {bftDate, afDayCount},      {bftTime, afDayCount},        {bftDateTime, afDateTime},
    {bftLogical, afLogical},
    // Every other type (blobs, bytes, bftUnknown): afNone.
};

// Which of + - * / each family has; the others raise 30124 to 30127.
constexpr bool kArithOperators[][4] = {
    //              +      -      *      /
    /* afNone     */ {false, false, false, false},
    /* afText     */ {true, false, false, false},
    /* afInteger  */ {true, true, true, true},
    /* afFloat    */ {true, true, true, true},
    /* afDayCount */ {true, true, false, false},
    /* afDateTime */ {true, true, false, false},
    /* afLogical  */ {true, false, true, false},
};

TArithFamily ArithFamilyOf(TABSBaseFieldType type) {
  for (const TArithFamilyRow& row : kArithFamilies) {
    if (row.Type == type) return row.Family;
  }
  return afNone;
}

}  // namespace

void TABSVariant::InvertValue() {
  if (GetIsNull()) return;
  CheckValueImageSize(FDataType, FDataSize);
  std::vector<uint8_t> image = FixedImage(FDataType);
  TABSBaseFieldType type = FDataType;
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      // Unsigned values turn into signed ones of the same width.
      if (type == bftUnsignedInt8) type = bftSignedInt8;
      if (type == bftUnsignedInt16) type = bftSignedInt16;
      if (type == bftUnsignedInt32) type = bftSignedInt32;
      int64_t v = DecodeIntegerImage(FPData, FDataType);
      image = FixedImage(type);
      EncodeIntegerImage(image.data(), type, Wrap(0 - static_cast<uint64_t>(v)));
      break;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      EncodeFloatImage(image.data(), type, -DecodeFloatImage(FPData, type));
      break;
    case bftDate:
      EncodeInt32(image.data(), static_cast<int32_t>(0u - DecodeFixed32(FPData)));
      break;
    case bftLogical:
      EncodeFixed16(image.data(), DecodeFixed16(FPData) != 0 ? 0 : 0xFFFF);
      break;
    default:
      throw EABSException(30123, msg::CannotInvertValue, GetBaseFieldTypeName(FDataType));
  }
  ReleaseData();
  TakeImage(std::move(image), type);
}

void TABSVariant::Add(const TABSVariant& value) { Arithmetic(value, TArithOp::Add); }
void TABSVariant::Sub(const TABSVariant& value) { Arithmetic(value, TArithOp::Sub); }
void TABSVariant::Mul(const TABSVariant& value) { Arithmetic(value, TArithOp::Mul); }
void TABSVariant::Division(const TABSVariant& value) { Arithmetic(value, TArithOp::Div); }

void TABSVariant::Arithmetic(const TABSVariant& value, TArithOp op) {
  static const char* const kNames[] = {"+", "-", "*", "/"};
  static const int32_t kCodes[] = {30124, 30125, 30126, 30127};
  const int index = static_cast<int>(op);
  auto nonNumeric = [&]() -> EABSException {
    return EABSException(kCodes[index], msg::NonNumericArgument, std::string(kNames[index]));
  };

  if (op == TArithOp::Add) {
    if (value.GetIsNull()) {
      if (!IsStringBaseType(FDataType)) SetNull();
      return;
    }
    if (GetIsNull() && IsStringBaseType(FDataType)) {
      Assign(value, true);
      return;
    }
  }
  if (GetIsNull() || value.GetIsNull()) {
    SetNull();
    return;
  }

  TABSBaseFieldType common = GetCommonDataType(FDataType, value.FDataType, false);
  if (common == bftUnknown) throw nonNumeric();
  // Work on copies so that a failure leaves this value as it was.
  TABSVariant left(*this);
  left.Cast(common);
  std::vector<uint8_t> right = value.FDataType == common
                                   ? std::vector<uint8_t>(value.FPData, value.FPData + value.FDataSize)
                                   : ConvertValueData(value.FPData, value.FDataSize, value.FDataType, common);
  CheckValueImageSize(common, left.FDataSize);
  CheckValueImageSize(common, static_cast<int32_t>(right.size()));
  const uint8_t* l = left.FPData;
  const uint8_t* r = right.data();
  std::vector<uint8_t> result = FixedImage(common);

  const TArithFamily family = ArithFamilyOf(common);
  if (!kArithOperators[family][index]) throw nonNumeric();
  switch (family) {
    case afText:
      if (IsWideBaseType(common)) {
        result = WideTextImage(WideTextOfImage(l, left.FDataSize, common) +
                               WideTextOfImage(r, static_cast<int32_t>(right.size()), common));
      } else {
        result = AnsiTextImage(AnsiTextOfImage(l, left.FDataSize, common) +
                               AnsiTextOfImage(r, static_cast<int32_t>(right.size()), common));
      }
      break;
    case afInteger: {
      uint64_t a = static_cast<uint64_t>(DecodeIntegerImage(l, common));
      uint64_t b = static_cast<uint64_t>(DecodeIntegerImage(r, common));
      int64_t v = 0;
      switch (op) {
        case TArithOp::Add: v = Wrap(a + b); break;
        case TArithOp::Sub: v = Wrap(a - b); break;
        case TArithOp::Mul: v = Wrap(a * b); break;
        case TArithOp::Div: {
          int64_t sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
          if (sb == 0) throw EABSException(30128, msg::DivisionError, std::string("Division by zero"));
          v = (sb == -1) ? Wrap(0 - a) : sa / sb;
          break;
        }
      }
      EncodeIntegerImage(result.data(), common, v);
      break;
    }
    case afFloat: {
      long double a = DecodeFloatImage(l, common), b = DecodeFloatImage(r, common), v = 0;
      switch (op) {
        case TArithOp::Add: v = a + b; break;
        case TArithOp::Sub: v = a - b; break;
        case TArithOp::Mul: v = a * b; break;
        case TArithOp::Div:
          if (b == 0) throw EABSException(30128, msg::DivisionError, std::string("Division by zero"));
          v = a / b;
          break;
      }
      EncodeFloatImage(result.data(), common, v);
      break;
    }
    case afDayCount: {
      uint32_t a = DecodeFixed32(l), b = DecodeFixed32(r);
      EncodeFixed32(result.data(), op == TArithOp::Add ? a + b : a - b);
      break;
    }
    case afDateTime: {
      TABSDateTime a = DecodeDateTimeImage(l), b = DecodeDateTimeImage(r);
      // A time alone (no date) adds nothing to the date part.
      if (a.Date == NullABSDate) a.Date = 0;
      if (b.Date == NullABSDate) b.Date = 0;
      int64_t time = op == TArithOp::Add ? int64_t{a.Time} + b.Time : int64_t{a.Time} - b.Time;
      int64_t date = op == TArithOp::Add ? int64_t{a.Date} + b.Date : int64_t{a.Date} - b.Date;
      // Whole days move out of the time part into the date.
      int64_t carry = time / kMSecsPerDay;
      time %= kMSecsPerDay;
      if (time < 0) {
        time += kMSecsPerDay;
        --carry;
      }
      date += carry;
      EncodeDateTimeImage(result.data(), {static_cast<int32_t>(static_cast<uint32_t>(date)),
                                          static_cast<int32_t>(time)});
      break;
    }
    case afLogical: {
      const bool a = DecodeFixed16(l) != 0, b = DecodeFixed16(r) != 0;
      const bool v = op == TArithOp::Add ? (a || b) : (a && b);
      EncodeFixed16(result.data(), v ? 0xFFFF : 0);
      break;
    }
    case afNone:
      throw nonNumeric();
  }
  ReleaseData();
  TakeImage(std::move(result), common);
}

}  // namespace kestrel::engine
