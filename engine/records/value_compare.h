// Ordering of values: the rules that decide the order of index keys and the
// outcome of constraint checks. A null comes before every value. Values of
// different storage types meet in their common type (a fixed, deliberately
// asymmetric table); text is ordered by the locale collation (see
// engine/platform/collation.h), numbers numerically by their signedness.
#pragma once

#include <cstdint>

#include "engine/records/field_types.h"

namespace kestrel::engine {

enum TABSCompareResult : uint8_t {
  cmprEqual = 0,
  cmprLower = 1,
  cmprGreater = 2,
  cmprLeftNull = 3,   // only the left value is null
  cmprRightNull = 4,  // only the right value is null
  cmprBothNull = 5,
};

// The storage type two values are brought to before they are compared
// (forComparison) or combined by arithmetic; bftUnknown when they cannot
// meet. Not symmetric: (bftSignedInt8, bftUnsignedInt16) gives
// bftUnsignedInt16, (bftUnsignedInt16, bftSignedInt8) gives bftSignedInt32.
TABSBaseFieldType GetCommonDataType(TABSBaseFieldType a, TABSBaseFieldType b, bool forComparison);

// Compares two value images. Each image comes with its size, so damaged
// data cannot be read past its end: text stops at its first terminator or at
// the end of the image, whichever comes first. With length other than -1
// only the first `length` characters of text are compared (partial keys).
// Raises 30044 for types with no common type, 30047 for types that have no
// order (bftBlob, bftVarBytes, ...), 30045/30046 when the collation fails,
// 30051/30052 when a side does not convert, 30055 for a short image.
TABSCompareResult CompareValueData(const uint8_t* leftData, int32_t leftSize,
                                   const uint8_t* rightData, int32_t rightSize,
                                   TABSBaseFieldType leftType, TABSBaseFieldType rightType,
                                   bool leftIsNull, bool rightIsNull, bool caseInsensitive,
                                   int32_t length = -1);

// Three-way view: lower and left-null are -1, greater and right-null 1,
// equal and both-null 0.
int CompareResultSign(TABSCompareResult result);

}  // namespace kestrel::engine
