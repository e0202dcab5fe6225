#pragma once

namespace kastero {

class Console;

// Tells the operator that a save did not happen: the message on the prompt
// row, then a key.
void report_save_failure(Console& con, const char* message);

}  // namespace kastero
