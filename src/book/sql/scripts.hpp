#pragma once
// The book's SQL, each script the text of its file in src/book/sql.

#include <string>

namespace kastero::sql {

const std::string& tables();          // a new book's tables
const std::string& tables_since_1();  // what version 2 adds to a book of version 1
const std::string& tables_common();   // the tables every book of version 2 has
const std::string& rules();           // the counter's rules, to the bit, in the server's language
const std::string& book();            // the saves, in the server's own code
const std::string& roles();           // the two group roles and what each may do

}  // namespace kastero::sql
