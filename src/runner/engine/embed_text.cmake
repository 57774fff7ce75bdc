# Build-time step: writes OUTPUT, a C++ source whose function `internal::<FUNCTION>()` gives the
# bytes of INPUT, so that JavaScript of our own stays a source file of its own and still ships
# inside the library.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\n"
  "namespace tav::runner::engine::internal {\nnamespace {\nconstexpr unsigned char kBytes[] = {${bytes}0};\n}\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "  return {reinterpret_cast<const char*>(kBytes), sizeof(kBytes) - 1};\n}\n\n}  // namespace tav::runner::engine::internal\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
