# Writes one file's bytes as a C++ array: cmake -DIN=file -DOUT=out.cpp -DSYMBOL=name -P
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0x00")  # arrays cannot be empty; the size says 0
endif()
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated from ${source}; do not edit.
#include <cstddef>
#include <cstdint>

namespace kestrel::app {
extern const uint8_t ${SYMBOL}[];
extern const size_t ${SYMBOL}Size;
const uint8_t ${SYMBOL}[] = {
${bytes}
};
const size_t ${SYMBOL}Size = ${size};
}  // namespace kestrel::app
")
file(RENAME "${OUT}.tmp" "${OUT}")
