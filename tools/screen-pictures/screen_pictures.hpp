#pragma once
// The counter's screens as the operator sees them, drawn by the screens
// themselves on the test console over a made-up book on a fixed day.

#include <stdexcept>
#include <string>
#include <vector>

#include "console/screen.hpp"

namespace kastero::pictures {

struct Picture {
  std::string name;   // the file's, without ".svg"
  std::string title;  // what it shows
  Screen screen;      // at the key wait it is of
};

// The help page, the main menu, a transaction at its SAVE question and a
// statement. Throws std::runtime_error when the book cannot be made or a
// screen never reaches the wait its picture is of.
std::vector<Picture> draw_pictures();

}  // namespace kastero::pictures
