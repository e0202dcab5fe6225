#pragma once
// Every screen of the counter: each a function of the console it draws on
// and the book it keeps, and nothing else.

#include <cstdint>
#include <optional>
#include <string>

#include "book/book.hpp"

namespace kastero {

class Book;
class Console;

// The help page, then the main menu until the operator quits.
void help_screen(Console& con);
void main_menu(Console& con, Book& book);
void edit_menu(Console& con, Book& book);

void statement_screen(Console& con, Book& book);
void show_account_list(Console& con, Book& book);
void transaction_screen(Console& con, Book& book);
void open_account_screen(Console& con, Book& book);
void modify_account_screen(Console& con, Book& book);
void close_account_screen(Console& con, Book& book);

// Asks for an account number on a cleared screen and looks it up. Nothing
// when the operator typed 0 (or no number) or the account is not there
// (after saying so and a key).
std::optional<int32_t> ask_account_number(Console& con, Book& book);

// The account's number above a solid box with its name, address and
// balance; an empty box for an account not in the book. What the box
// shows, for the save that rests on it.
struct ShownAccount {
  Lookup found = Lookup::unreadable;
  Holder holder{};  // when found
};
ShownAccount display_account_box(Console& con, Book& book, int32_t account);

// The frame and header of a list page.
void draw_list_header(Console& con);
// The holder a statement shows on every page: as read for its first.
struct StatementHolder {
  std::string name;
  std::string address;
};
// The frame and header of one statement page, today's date read afresh.
void draw_statement_header(Console& con, int32_t account, const StatementHolder& holder);

}  // namespace kastero
