#pragma once
// Money in the machine formats: every digit the single-precision value
// needs to be read back as exactly itself; in tables, as people read it.

#include <string>

namespace kastero::back_office {

// Nine significant digits, which bring any float back unchanged; "nan",
// "inf" and "-inf" for the values that are no amounts.
std::string exact_money(float money);
// The same as a JSON number; null for a value JSON cannot hold.
std::string json_money(float money);
// Two decimals, for a table; "nan", "inf" and "-inf" as they are.
std::string table_money(float money);

}  // namespace kastero::back_office
