#pragma once
// Passwords never reach the screen or a log: the address of a book and
// libpq's messages about it, made fit to show.

#include <string>
#include <string_view>

namespace kastero {

// The text with the password of every address in it hidden: the one after
// "user:" in a URI and the value of every password= setting. It may hide a
// little more than the password when an address is malformed, never less
// of it.
std::string without_password(std::string_view text);

// The same, and every occurrence of the password that `address` carries,
// wherever libpq put it in the text.
std::string without_password(std::string_view text, const std::string& address);

}  // namespace kastero
