#pragma once
// One run of a screen on the test console: what it showed at every key
// wait, and how many scripted keys it left.

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "book/book.hpp"
#include "console/console.hpp"
#include "console/screen.hpp"

namespace kastero::testing {

struct ScreenRun {
  std::vector<Screen> shown;  // at every key wait
  std::size_t keys_left = 0;
};

// Runs a screen on a fresh test console over the book.
ScreenRun run_screen(Book& book, const std::string& keys,
                     const std::function<void(Console&, Book&)>& screen);

// The text of (column, row) on, length cells long.
std::string text_at(const Screen& s, int column, int row, int length);

// The account display box as drawn: the number above a solid box holding
// name, address and balance.
void expect_account_box(const Screen& s, int account, const std::string& name,
                        const std::string& address, const std::string& balance);

// A row inside the frame's two vertical edges (columns 2 and 79), with
// texts placed at their columns.
std::string framed_row(std::initializer_list<std::pair<int, std::string>> texts);

}  // namespace kastero::testing
