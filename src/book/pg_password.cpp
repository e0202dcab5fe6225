#include "book/pg_password.hpp"

#include <libpq-fe.h>

#include <memory>

namespace kastero {

namespace {

constexpr std::string_view hidden = "***";

// "scheme://user:password@host": the password runs from the first colon
// before the first '@' to the last '@' before the address ends (at a quote,
// a line end or the end). A password may hold an '@' that was not
// percent-encoded; hiding up to the last one hides all of it.
void hide_user_passwords(std::string& text) {
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(text.find_first_of("\"\n", start), text.size());
    const std::size_t first_at = text.find('@', start);
    if (first_at >= end) continue;
    const std::size_t colon = text.find(':', start);
    if (colon >= first_at) continue;
    const std::size_t last_at = text.rfind('@', end - 1);
    text.replace(colon + 1, last_at - colon - 1, hidden);
  }
}

// password=value in a query string or a key=value list, spaces allowed
// round the '='; a quoted value runs to its closing quote.
void hide_password_settings(std::string& text) {
  constexpr std::string_view key = "password";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t p = at + key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || text[p] != '=') continue;
    ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    std::size_t end = p;
    if (p < text.size() && text[p] == '\'') {
      for (end = p + 1; end < text.size() && text[end] != '\''; ++end)
        if (text[end] == '\\') ++end;
      end = std::min(end + 1, text.size());
    } else {
      end = std::min(text.find_first_of("& \t\n\"", p), text.size());
    }
    text.replace(p, end - p, hidden);
  }
}

}  // namespace

std::string without_password(std::string_view text) {
  std::string shown(text);
  hide_user_passwords(shown);
  hide_password_settings(shown);
  return shown;
}

std::string without_password(std::string_view text, const std::string& address) {
  std::string shown = without_password(text);
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(address.c_str(), &error), PQconninfoFree);
  PQfreemem(error);
  if (!options) return shown;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) != "password" || o->val == nullptr || *o->val == '\0')
      continue;
    const std::string secret = o->val;
    for (std::size_t at = shown.find(secret); at != std::string::npos;
         at = shown.find(secret, at + hidden.size()))
      shown.replace(at, secret.size(), hidden);
  }
  return shown;
}

}  // namespace kastero
