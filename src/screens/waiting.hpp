#pragma once
// The counter's patience while its book waits (for a server that takes
// writes, for another counter's hold on the folder): within a second the
// bottom row says what it waits for; any key gives the wait up, and so do
// the end of input and a signal. The screen is put back as it was.

#include <chrono>
#include <optional>
#include <string_view>

#include "book/book.hpp"
#include "console/screen.hpp"

namespace kastero {

class Console;

class WaitingNotice final : public Patience {
 public:
  explicit WaitingNotice(Console& con) : con_(con) {}
  bool keep_waiting(std::string_view what, std::chrono::milliseconds waited) override;
  void waited() override;

 private:
  Console& con_;
  std::optional<Screen> before_;  // while the notice shows
};

}  // namespace kastero
