// The Android edition's game database schema, and the empty database made
// from it that the program carries as its "BASE_A" template.
#pragma once

#include <string>

namespace kestrel::app {

// The schema, statement by statement, exactly as SQLite keeps the text: the
// Android edition reads these files, so not a character may change.
extern const char* const kAndroidSchema[16];

inline constexpr int kAndroidTemplatePageSize = 4096;

// Creates the empty Android database at path (an existing file is replaced):
// 4,096-byte pages, UTF-8, the schema statements in order. Raises
// ESQLiteError on failure.
void CreateAndroidTemplate(const std::string& path);

}  // namespace kestrel::app
