#pragma once

#include <string>

namespace kastero {

class Book;
class Console;

// The book failed half-way through a save that it finishes once it works
// again: the operator must look before doing it over.
inline constexpr const char* unfinished_save =
    "\aFILE ERROR: SAVE NOT FINISHED: CHECK BEFORE REPEATING";

// What became of it, once the book knows: told on the main menu.
inline constexpr const char* unfinished_save_made =
    "\aTHE UNFINISHED SAVE WAS MADE: DO NOT REPEAT IT";
inline constexpr const char* unfinished_save_not_made =
    "\aTHE UNFINISHED SAVE WAS NOT MADE: ENTER IT AGAIN";

// Tells the operator that a save did not happen: the message on the prompt
// row, then a key.
void report_save_failure(Console& con, const char* message);

// A failed save's message with the book's own words in it when it has
// them: "\aFILE ERROR: " + why + ": " + the rest of the message.
std::string told_with_reason(Book& book, const char* message);

}  // namespace kastero
