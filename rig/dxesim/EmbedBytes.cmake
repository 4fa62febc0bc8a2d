# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedBytes.cmake
# Writes a C++ source defining `extern const std::span<const uint8_t> SYMBOL` over
# the array SYMBOLBytes (named after it: the sources may compile as one unit).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\n"
"namespace dxesim {\nnamespace {\nconst uint8_t ${SYMBOL}Bytes[${size}] = {\n  ${bytes}\n};\n}  // namespace\n"
"extern const std::span<const uint8_t> ${SYMBOL}(${SYMBOL}Bytes, sizeof ${SYMBOL}Bytes);\n}  // namespace dxesim\n")
