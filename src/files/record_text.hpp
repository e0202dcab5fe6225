#pragma once
// Texts in fixed record fields: NUL-terminated within the field.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kastero {

// Copies the text with its NUL into the field, cut to fit; the bytes after
// the NUL keep what they held.
inline void store_text(char* field, std::size_t width, std::string_view text) {
  const std::size_t length = std::min({text.find('\0'), text.size(), width - 1});
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The field's text up to its first NUL, at most the whole field.
inline std::string load_text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

}  // namespace kastero
