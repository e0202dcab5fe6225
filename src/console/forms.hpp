#pragma once
// The ways every account screen talks to the operator: the frame with its
// title band, a field entered with a prompt and a ringing message on a bad
// entry, and one-key questions. Each either completes or tells its screen
// to leave (the operator typed 0): nothing is saved then.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kastero {

class Console;

inline constexpr uint8_t band_blank = ' ';
inline constexpr uint8_t band_tab = '\t';

void title_band(Console& con, int32_t row, uint8_t fill);
void draw_form_frame(Console& con, const char* title, int32_t title_column, int32_t title_colour,
                     uint8_t fill);

enum class FieldKind { text, amount };

struct FieldEntry {
  std::string text;  // as typed; upper-cased for a text field
  float value = 0;   // an amount field's value in single precision
};

struct Field {
  int32_t value_column = 0;  // where the field's row is erased before each attempt;
  int32_t value_row = 0;     // 0: no value area
  const char* prompt = "";
  int32_t input_column = 0;
  int32_t input_row = 0;
  const char* label = nullptr;  // written at the input position on each attempt
  FieldKind kind = FieldKind::text;
  std::size_t buffer_size = 0;
  std::function<bool(const FieldEntry&)> accepts;
  const char* message = "";
};

// The accepted entry, or nothing when the operator left the screen.
std::optional<FieldEntry> enter_field(Console& con, const Field& field);

// Asks until one of the two keys (either case) is typed; 0 leaves. Returns
// the key in upper case, or nothing when the operator left the screen.
std::optional<char> ask_one_of(Console& con, const char* prompt, int32_t column, int32_t row,
                               int32_t erase_column, int32_t erase_row, char first, char second);
// Yes completes; no and 0 leave.
bool confirm_yes_no(Console& con, const char* prompt, int32_t column, int32_t row,
                    int32_t erase_column, int32_t erase_row);

}  // namespace kastero
