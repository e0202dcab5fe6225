#include "screens/waiting.hpp"

#include <string>

#include "console/console.hpp"

namespace kastero {

namespace {

// Said well within the second, so that nobody stands before a screen that
// seems to have stopped.
constexpr auto notice_after = std::chrono::milliseconds(500);
constexpr int notice_row = 25;

}  // namespace

bool WaitingNotice::keep_waiting(std::string_view what, std::chrono::milliseconds waited) {
  if (waited >= notice_after && !before_) {
    before_ = con_.screen();
    con_.move_to(1, notice_row);
    con_.set_text_colour(137);
    con_.set_background(0);
    con_.write("\aWAITING FOR " + std::string(what) + ". PRESS ANY KEY TO GIVE UP");
    con_.clear_to_end_of_line();
  }
  return !con_.interrupted();
}

void WaitingNotice::waited() {
  if (!before_) return;
  con_.screen() = *before_;
  before_.reset();
}

}  // namespace kastero
