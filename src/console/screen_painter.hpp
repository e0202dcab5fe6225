#pragma once
#include <cstdint>

namespace kastero {

class Console;

// Line and box drawing on a console.
class ScreenPainter {
 public:
  explicit ScreenPainter(Console& con) : con_(&con) {}

  void draw_hline(int32_t from_column, int32_t to_column, int32_t row, uint8_t ch) const;
  void draw_vline(int32_t from_row, int32_t to_row, int32_t column, uint8_t ch) const;
  // With 218 the box is drawn in single lines; any other character draws
  // every corner and edge with that character.
  void draw_box(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t ch) const;

 private:
  Console* con_;
};

inline constexpr uint8_t cp437_top_left = 218;
inline constexpr uint8_t cp437_top_right = 191;
inline constexpr uint8_t cp437_bottom_left = 192;
inline constexpr uint8_t cp437_bottom_right = 217;
inline constexpr uint8_t cp437_horizontal = 196;
inline constexpr uint8_t cp437_vertical = 179;
inline constexpr uint8_t cp437_full_block = 219;

}  // namespace kastero
