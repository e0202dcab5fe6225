/*
 * Replays terminal output onto an 80 by 25 grid, so that a test can compare what a user would see.
 * The feed loop calls step, which stores one character in the current colours or hands a sequence
 * to escape; both move the shared index past what they used. Colours, cursor and character set
 * carry over between feeds, but bytes do not: a sequence or UTF-8 character split over two calls
 * is an error. Whatever came before an error has already taken effect.
 */
#pragma once
// A small terminal for tests: it understands the sequences the renderer is
// allowed to send and fails on anything else, including text that would
// only land in the right place through automatic wrapping.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kastero::testing {

class VtEmulator {
 public:
  struct Shown {
    // The offset keeps a line-drawing cell distinct from the plain letter: 'q' is stored as 0x71,
    // or as 0x10071 in DEC graphics.
    char32_t glyph = ' ';  // in DEC graphics, 0x10000 + the byte
    int fg = 39;           // SGR number of the text colour
    bool blink = false;
    int bg = 49;  // SGR number of the background
  };

  explicit VtEmulator(bool utf8) : utf8_(utf8) {}

  // Empty on success, else what was wrong (and where).
  std::string feed(std::string_view bytes) {
    // There is no increment because step moves i itself. An error inside a complete sequence is
    // reported one past its end: ESC [ 7 m at the start gives "unknown SGR 7 at byte 4".
    for (std::size_t i = 0; i < bytes.size();) {
      std::string error = step(bytes, i);
      if (!error.empty()) return error + " at byte " + std::to_string(i);
    }
    return {};
  }

  // Columns and rows count from 1 and are not checked: (1, 1) is index 0 and (80, 25) is index
  // 1999.
  const Shown& at(int col, int row) const { return grid_[index(col, row)]; }
  // Scribbles over everything, as a resize or another program might.
  void scramble() {
    for (Shown& s : grid_) s = Shown{U'X', 31, true, 42};
    col_ = 17;
    row_ = 9;
    fg_ = 35;
    bg_ = 46;
    blink_ = true;
  }

  int cursor_column() const { return col_; }
  int cursor_row() const { return row_; }
  int bells() const { return bells_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool dec() const { return dec_; }

 private:
  static constexpr int cols = 80;
  static constexpr int rows = 25;
  static std::size_t index(int col, int row) {
    return static_cast<std::size_t>((row - 1) * cols + col - 1);
  }

  std::string step(std::string_view b, std::size_t& i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B) return escape(b, i);
    if (c == 0x07) {
      ++bells_;
      ++i;
      return {};
    }
    if (c < 0x20 || c == 0x7F) return "control byte " + std::to_string(c);
    char32_t glyph = c;
    std::size_t len = 1;
    if (c >= 0x80) {
      if (!utf8_) return "byte above 127 without UTF-8";
      // Counts the continuation bytes from the lead byte; 0x80 to 0xBF cannot lead and gives -1.
      // For E2 82 AC it is 2, the mask below keeps 2 from E2, and the loop builds 0x82, then
      // 0x20AC.
      const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      if (more < 0 || i + static_cast<std::size_t>(more) >= b.size()) return "bad UTF-8";
      glyph = c & (0x3F >> more);
      for (int k = 1; k <= more; ++k) {
        const auto cc = static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]);
        if ((cc & 0xC0) != 0x80) return "bad UTF-8";
        glyph = (glyph << 6) | (cc & 0x3F);
      }
      len = static_cast<std::size_t>(more) + 1;
    } else if (dec_ && c >= 0x5F && c <= 0x7E) {
      glyph = 0x10000 + c;
    }
    // Filling column 80 is allowed; it is the next character that fails, unless a cursor move came
    // between.
    if (wrap_pending_) return "text relies on automatic wrapping";
    grid_[index(col_, row_)] = Shown{glyph, fg_, blink_, bg_};
    if (col_ == cols) {
      wrap_pending_ = true;
    } else {
      ++col_;
    }
    i += len;
    return {};
  }

  std::string escape(std::string_view b, std::size_t& i) {
    if (i + 1 >= b.size()) return "lone escape";
    const char kind = b[i + 1];
    if (kind == '(') {
      if (i + 2 >= b.size()) return "short designation";
      if (b[i + 2] == '0') {
        dec_ = true;
      } else if (b[i + 2] == 'B') {
        dec_ = false;
      } else {
        return "unknown set";
      }
      i += 3;
      return {};
    }
    if (kind != '[') return "unknown escape";
    std::size_t j = i + 2;
    bool private_mode = false;
    if (j < b.size() && b[j] == '?') {
      private_mode = true;
      ++j;
    }
    // The refusal at the fifteenth semicolon keeps count at 14 or less inside the loop, so the
    // index stays within the array.
    int params[16] = {};
    int count = 0;
    bool have = false;
    while (j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';')) {
      if (b[j] == ';') {
        if (++count >= 15) return "too many parameters";
        have = false;
      } else {
        params[count] = params[count] * 10 + (b[j] - '0');
        have = true;
      }
      ++j;
    }
    // Counts the last parameter, even an empty one after a semicolon: "5;" gives two, 5 and 0.
    // With no digits and no semicolon, count stays 0.
    if (have || count > 0) ++count;
    if (j >= b.size()) return "unfinished sequence";
    const char final_byte = b[j];
    i = j + 1;
    // A missing parameter and an explicit 0 both take the default, so ESC [ 0 A moves up one row.
    auto p = [&](int k, int dflt) { return k < count && params[k] != 0 ? params[k] : dflt; };
    if (private_mode) {
      if (count != 1 || params[0] != 25) return "unknown private mode";
      if (final_byte == 'l') {
        cursor_visible_ = false;
      } else if (final_byte == 'h') {
        cursor_visible_ = true;
      } else {
        return "unknown private final";
      }
      return {};
    }
    switch (final_byte) {
      case 'H':
        row_ = clamp(p(0, 1), rows);
        col_ = clamp(p(1, 1), cols);
        break;
      case 'A':
        row_ = clamp(row_ - p(0, 1), rows);
        break;
      case 'B':
        row_ = clamp(row_ + p(0, 1), rows);
        break;
      case 'C':
        col_ = clamp(col_ + p(0, 1), cols);
        break;
      case 'D':
        col_ = clamp(col_ - p(0, 1), cols);
        break;
      case 'J':
        if (p(0, 0) != 2) return "only the whole screen is erased";
        // Erased cells take the current colours, so a renderer has to set the background before it
        // erases.
        for (Shown& s : grid_) s = Shown{U' ', fg_, blink_, bg_};
        return {};  // the cursor stays, and so does a pending wrap
      case 'K':
        if (p(0, 0) != 0) return "only to the end of the line is erased";
        for (int c = col_; c <= cols; ++c) grid_[index(c, row_)] = Shown{U' ', fg_, blink_, bg_};
        return {};
      case 'm':
        if (count == 0) count = 1;  // ESC [ m is a reset
        for (int k = 0; k < count; ++k) {
          // Read directly and not through p, because 0 has its own meaning here.
          const int v = params[k];
          if (v == 0) {
            fg_ = 39;
            bg_ = 49;
            blink_ = false;
          } else if (v == 5) {
            blink_ = true;
          } else if (v == 25) {
            blink_ = false;
          } else if ((v >= 30 && v <= 37) || v == 39 || (v >= 90 && v <= 97)) {
            fg_ = v;
          } else if ((v >= 40 && v <= 47) || v == 49) {
            bg_ = v;
          } else {
            return "unknown SGR " + std::to_string(v);
          }
        }
        return {};
      default:
        return std::string("unknown final ") + final_byte;
    }
    // Reached only by the cursor moves; colour changes and erasing return earlier and leave a
    // pending wrap in force.
    wrap_pending_ = false;
    return {};
  }

  static int clamp(int v, int hi) { return v < 1 ? 1 : v > hi ? hi : v; }

  bool utf8_;
  std::array<Shown, cols * rows> grid_{};
  int col_ = 1;
  int row_ = 1;
  bool wrap_pending_ = false;
  int fg_ = 39;
  int bg_ = 49;
  bool blink_ = false;
  bool dec_ = false;
  bool cursor_visible_ = true;
  int bells_ = 0;
};

}  // namespace kastero::testing
