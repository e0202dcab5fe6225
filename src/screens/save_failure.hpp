#pragma once

namespace kastero {

// Tells the operator that a save did not happen: the message on the prompt
// row, then a key.
void report_save_failure(const char* message);

}  // namespace kastero
