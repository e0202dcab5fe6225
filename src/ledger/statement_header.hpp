#pragma once
#include <cstdint>

namespace kastero {

// Draws the frame and header of one statement page over the current screen,
// with the holder's name and address read afresh. False when the master
// file could not be read for them, so the page may show them blank.
bool draw_statement_page_header(int32_t account);

}  // namespace kastero
