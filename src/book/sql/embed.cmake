# Writes OUTPUT, a C++ source whose kastero::sql::rules_script() returns
# the bytes of INPUT. Bytes rather than a string literal: no text in the
# script can end the literal, and no compiler's limit on a literal's length
# applies.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 16 bytes, for a readable file and a compiler's line buffer.
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Made by src/book/sql/embed.cmake from src/book/sql/rules.sql: do not edit.\n"
  "#include \"book/sql/rules.hpp\"\n\n"
  "namespace kastero::sql {\n\n"
  "namespace {\n"
  "constexpr unsigned char script[${size}] = {\n${bytes}\n};\n"
  "}  // namespace\n\n"
  "std::string_view rules_script() {\n"
  "  return {reinterpret_cast<const char*>(script), sizeof script};\n"
  "}\n\n"
  "}  // namespace kastero::sql\n")
