#include "book/pg_password.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace kastero {

namespace {

constexpr std::string_view hidden = "***";
constexpr std::string_view password_keyword = "password";
// A piece of a password this long is hidden wherever it is in a message;
// a shorter password only where it stands as a word of its own, as shorter
// runs are in every message.
constexpr std::size_t piece_length = 4;

// [begin, end) of a text.
struct Span {
  std::size_t begin, end;
};

// Where an address may hold a password, and whether libpq reads it there.
struct Reading {
  std::vector<Span> spans;
  bool clear = true;
};

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// libpq's reading of an address; nothing when it cannot read it.
Options parsed(const std::string& address) {
  char* error = nullptr;
  Options options(PQconninfoParse(address.c_str(), &error), PQconninfoFree);
  PQfreemem(error);
  return options;
}

bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every %XX decoded; a '%' that starts none is kept, as it was typed.
std::string percent_decoded(std::string_view raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
        hex_digit(raw[i + 2]) >= 0) {
      text += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// A key=value value as libpq takes it: quotes removed, backslashes undone.
std::string unescaped(std::string_view raw) {
  if (!raw.empty() && raw.front() == '\'') {
    raw.remove_prefix(1);
    if (!raw.empty() && raw.back() == '\'') raw.remove_suffix(1);
  }
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    text += raw[i];
  }
  return text;
}

// The keywords libpq knows: "host", "port", "password", ...; and "ssl",
// which a URI's query may give for sslmode.
bool is_keyword(std::string_view word) {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> known{"ssl"};
    const Options options = parsed("");
    for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o)
      known.emplace_back(o->keyword);
    return known;
  }();
  return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

// The first `c` in [from, to), else `to`.
std::size_t first(std::string_view s, char c, std::size_t from, std::size_t to) {
  return std::min(s.find(c, from), to);
}

// The last `c` in [from, to), else npos.
std::size_t last(std::string_view s, char c, std::size_t from, std::size_t to) {
  if (to <= from) return std::string_view::npos;
  const std::size_t at = s.rfind(c, to - 1);
  return at != std::string_view::npos && at >= from ? at : std::string_view::npos;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host list without user-info: a port that is no number may be a
// password whose '@' was left out ("user:password/db"), and everything up
// to the path may be part of it.
void read_ports(std::string_view s, std::size_t start, std::size_t stop, Reading& r) {
  for (std::size_t item = start; item < stop;) {
    const std::size_t item_end = first(s, ',', item, stop);
    std::size_t p = item;
    if (s[p] == '[') p = first(s, ']', p, item_end);  // an IPv6 address holds colons
    const std::size_t colon = first(s, ':', p, item_end);
    if (colon < item_end && !all_digits(s.substr(colon + 1, item_end - colon - 1))) {
      r.spans.push_back({colon + 1, stop});
      r.clear = false;
      return;
    }
    item = item_end + 1;
  }
}

// One setting of a URI's query names a keyword libpq knows.
bool names_a_setting(std::string_view s, std::size_t begin, std::size_t end) {
  const std::size_t eq = first(s, '=', begin, end);
  return eq < end && is_keyword(percent_decoded(s.substr(begin, eq - begin)));
}

// The query from `mark` ('?') to `end`: a password= value runs to the next
// '&' for libpq, and for its writer perhaps past it, up to the next setting
// libpq knows.
void read_query(std::string_view s, std::size_t mark, std::size_t end, Reading& r) {
  for (std::size_t p = mark + 1; mark < end && p <= end;) {
    std::size_t amp = first(s, '&', p, end);
    const std::size_t eq = first(s, '=', p, amp);
    if (eq < amp && percent_decoded(s.substr(p, eq - p)) == password_keyword) {
      std::size_t wide = amp;
      while (wide < end && !names_a_setting(s, wide + 1, first(s, '&', wide + 1, end)))
        wide = first(s, '&', wide + 1, end);
      r.spans.push_back({eq + 1, wide});
      if (wide != amp) r.clear = false;
      amp = wide;
    }
    p = amp + 1;
  }
}

// A URI whose part after "scheme://" is [start, end).
void read_uri(std::string_view s, std::size_t start, std::size_t end, Reading& r) {
  const std::size_t slash = first(s, '/', start, end);
  // libpq's user-info ends at the first '@' before the first '/'; one whose
  // password holds an '@' or a '/' ends at the last '@' before the query.
  const std::size_t libpq_at = first(s, '@', start, slash);
  const std::size_t query = slash < end ? first(s, '?', slash, end) : end;
  const std::size_t last_at = last(s, '@', start, query);
  std::size_t rest = start;
  if (last_at != std::string_view::npos) {
    rest = last_at + 1;
    const std::size_t colon = first(s, ':', start, last_at);
    if (colon < last_at) {
      r.spans.push_back({colon + 1, last_at});
      if (libpq_at != last_at) r.clear = false;
    }
  } else {
    read_ports(s, start, std::min(first(s, '/', start, end), first(s, '?', start, end)), r);
  }
  read_query(s, first(s, '?', rest, end), end, r);
}

// Each "password" followed by '=' (spaces allowed round it): where its
// value begins.
std::vector<std::size_t> password_values(std::string_view s) {
  std::vector<std::size_t> values;
  for (std::size_t at = s.find(password_keyword); at != std::string_view::npos;
       at = s.find(password_keyword, at + 1)) {
    std::size_t p = at + password_keyword.size();
    while (p < s.size() && is_space(s[p])) ++p;
    if (p >= s.size() || s[p] != '=') continue;
    ++p;
    while (p < s.size() && is_space(s[p])) ++p;
    values.push_back(p);
  }
  return values;
}

// libpq's key=value settings, read as libpq reads them. When they cannot
// be read so, a password may run on into what follows it: all of it is
// taken for the password.
void read_settings(std::string_view s, Reading& r) {
  bool whole = true;
  for (std::size_t p = 0; p < s.size();) {
    while (p < s.size() && is_space(s[p])) ++p;
    if (p >= s.size()) break;
    const std::size_t key = p;
    while (p < s.size() && s[p] != '=' && !is_space(s[p])) ++p;
    const std::string_view keyword = s.substr(key, p - key);
    while (p < s.size() && is_space(s[p])) ++p;
    if (p >= s.size() || s[p] != '=') {
      whole = false;
      break;
    }
    ++p;
    while (p < s.size() && is_space(s[p])) ++p;
    const std::size_t value = p;
    if (p < s.size() && s[p] == '\'') {
      bool closed = false;
      for (++p; p < s.size() && !closed; ++p) {
        if (s[p] == '\\')
          ++p;
        else if (s[p] == '\'')
          closed = true;
      }
      whole = whole && closed;
    } else {
      for (; p < s.size() && !is_space(s[p]); ++p)
        if (s[p] == '\\') ++p;
    }
    p = std::min(p, s.size());
    if (keyword == password_keyword) r.spans.push_back({value, p});
  }
  if (whole && parsed(std::string(s))) return;
  r.spans.clear();
  for (const std::size_t value : password_values(s)) {
    r.spans.push_back({value, s.size()});
    r.clear = false;
  }
}

Reading read_address(std::string_view address) {
  Reading r;
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
    read_uri(address, scheme + 3, address.size(), r);
  else
    read_settings(address, r);
  return r;
}

// The spans of `text` replaced by the hidden mark, the last first so that
// the places of the others hold.
std::string hide(std::string_view text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  std::string shown(text);
  for (auto s = merged.rbegin(); s != merged.rend(); ++s)
    shown.replace(s->begin, s->end - s->begin, hidden);
  return shown;
}

// The value of every password= setting: a quoted one to its closing quote,
// any other to a space, '&' or quote.
void hide_password_settings(std::string_view text, std::vector<Span>& spans) {
  for (const std::size_t p : password_values(text)) {
    std::size_t end = p;
    if (p < text.size() && text[p] == '\'') {
      for (end = p + 1; end < text.size() && text[end] != '\''; ++end)
        if (text[end] == '\\') ++end;
      end = std::min(end + 1, text.size());
    } else {
      end = std::min(text.find_first_of("& \t\n\"", p), text.size());
    }
    spans.push_back({p, end});
  }
}

bool is_word_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Every run of `text` of piece_length or more characters that is also in
// `secret` hidden, the longest at each place; a secret shorter than that
// where it stands alone.
void hide_pieces(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  if (secret.size() < piece_length) {
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 1)) {
      const std::size_t after = at + secret.size();
      if ((at > 0 && is_word_character(text[at - 1])) ||
          (after < text.size() && is_word_character(text[after])))
        continue;
      text.replace(at, secret.size(), hidden);
    }
    return;
  }
  for (std::size_t at = 0; at + piece_length <= text.size();) {
    std::size_t length = std::min(secret.size(), text.size() - at);
    while (length >= piece_length &&
           secret.find(std::string_view(text).substr(at, length)) == std::string_view::npos)
      --length;
    if (length >= piece_length) {
      text.replace(at, length, hidden);
      at += hidden.size();
    } else {
      ++at;
    }
  }
}

}  // namespace

std::string shown_address(std::string_view name) {
  return hide(name, read_address(name).spans);
}

std::string without_password(std::string_view text) {
  Reading r;
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    read_uri(text, start, std::min(text.find_first_of("\"\n", start), text.size()), r);
  }
  hide_password_settings(text, r.spans);
  return hide(text, r.spans);
}

std::string without_password(std::string_view text, const std::string& address) {
  const Reading r = read_address(address);
  if (!r.clear) return unclear_address_message;
  const bool uri = address.find("://") != std::string::npos;
  std::vector<std::string> secrets;
  for (const Span& s : r.spans) {
    const std::string_view raw = std::string_view(address).substr(s.begin, s.end - s.begin);
    secrets.emplace_back(raw);
    secrets.push_back(uri ? percent_decoded(raw) : unescaped(raw));
  }
  if (const Options options = parsed(address)) {
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o)
      if (o->keyword == password_keyword && o->val != nullptr) secrets.emplace_back(o->val);
  }
  // The longest first: a shorter one may be a part of it.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string shown = without_password(text);
  for (const std::string& secret : secrets) hide_pieces(shown, secret);
  return shown;
}

bool sets_a_password(std::string_view name) {
  return name.find("://") == std::string_view::npos && !password_values(name).empty();
}

}  // namespace kastero
