#pragma once
// Passwords never reach the screen or a log: the address of a book and
// libpq's messages about it, made fit to show.
//
// A mistyped address may hold its password where libpq does not look for
// one: an '@' or a '/' written as it is in the password makes libpq take
// the rest of it for a host, a port or a database, and quote it as such.
// So an address is read as widely as a typing slip allows: the user-info
// runs from the first ':' after "//" to the last '@' before the query, a
// password= setting to the next setting libpq knows. Where libpq reads an
// address the same, its messages are shown with every piece of the
// password taken out; where it does not, one of this program's own.

#include <string>
#include <string_view>

namespace kastero {

// Shown instead of libpq's message about an address whose password libpq
// does not read as written, so that no part of it may be in the message.
inline constexpr const char* unclear_address_message =
    "the address is malformed: where its password ends cannot be told (write @ as %40, / as "
    "%2F and & as %26 in a password)";

// A book's name or an argument of the command line fit to show: from a
// "://" on it is read as an address to its end, else as libpq's key=value
// settings; every password it may hold (read widely) is hidden, so it may
// hide a little more than the password, never less. Any other name comes
// back as it is.
std::string shown_address(std::string_view name);

// The text with the password of every address in it hidden: in each URI
// (up to a quote or a line end), the user-info's and every password= of
// its query, and the value of every password= setting.
std::string without_password(std::string_view text);

// libpq's or the server's message about `address`, fit to show: what
// without_password(text) leaves, less the password as written, as
// percent-decoded or unescaped, as libpq reads it, and every run of 4 or
// more characters of these; a shorter password where it stands alone. The
// unclear-address message when libpq does not read the password where it
// was written.
std::string without_password(std::string_view text, const std::string& address);

// The name is not an address but key=value settings that carry a password
// ("host=db password=..."), which neither program takes for a book.
bool sets_a_password(std::string_view name);

}  // namespace kastero
