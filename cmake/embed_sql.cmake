# Writes OUT, a C++ source that defines kastero::sql::NAME() returning the
# text of the SQL file IN: the server's code goes into the program whole,
# as it is in its file. The text goes in pieces, each well under the length
# of a literal that every compiler must take.
file(READ "${IN}" text)
if(text MATCHES "\\)sql\"")
  message(FATAL_ERROR "${IN} holds the raw string's end )sql\"")
endif()
string(LENGTH "${text}" length)
set(pieces "")
set(at 0)
while(at LESS length)
  string(SUBSTRING "${text}" ${at} 8000 piece)
  string(APPEND pieces "      R\"sql(${piece})sql\",\n")
  math(EXPR at "${at} + 8000")
endwhile()
file(WRITE "${OUT}.tmp"
  "// Made by cmake/embed_sql.cmake from ${NAME}.sql; edit that file instead.\n"
  "#include <string>\n\n"
  "#include \"book/sql/scripts.hpp\"\n\n"
  "namespace kastero::sql {\n\n"
  "const std::string& ${NAME}() {\n"
  "  static const std::string text = [] {\n"
  "    const char* pieces[] = {\n${pieces}        nullptr};\n"
  "    std::string whole;\n"
  "    for (const char** p = pieces; *p != nullptr; ++p) whole += *p;\n"
  "    return whole;\n"
  "  }();\n"
  "  return text;\n"
  "}\n\n"
  "}  // namespace kastero::sql\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
