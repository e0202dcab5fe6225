#pragma once
// The book's rules in the server's own language: the script that makes the
// kastero_rules schema (src/book/sql/rules.sql, built into the library).
// The server's saves call its functions, so that what they form equals
// what the counter forms, to the bit. The script may be run again over a
// schema it made before; it needs a UTF8 database.

#include <string_view>

namespace kastero::sql {

std::string_view rules_script();

}  // namespace kastero::sql
