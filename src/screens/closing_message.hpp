#pragma once
#include <cstdint>

namespace kastero {

class Console;

// The last words of the modify and close screens: the message at column 5
// of its row, the press-any-key text on the prompt row, and a key.
void closing_message(Console& con, const char* message, int32_t row);

}  // namespace kastero
