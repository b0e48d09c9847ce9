/*
 * Copies one blob field's bytes into another, and raises EDatabaseError before writing when either
 * field is not a blob.
 */
#include "app/record_set.h"

#include "engine/platform/abs_exception.h"

namespace kestrel::app {

void IField::AssignBlob(const IField& source) {
  if (!source.IsBlob() || !IsBlob()) {
    throw engine::EDatabaseError("Cannot assign field '" + source.FieldName() + "' to field '" +
                                 FieldName() + "': both must be blob fields");
  }
  SetBlob(source.GetBlob());
}

}  // namespace kestrel::app
