/*
 * Draws the frame of a form and runs its questions on the console. Each question loops until the
 * answer is accepted or the operator leaves, which comes back as an empty optional, or as false
 * from confirm_yes_no. Row 23 serves both the prompt and the refusal message, so it is erased at
 * the start of each attempt at a field. Once input has ended the console answers "0", which ends
 * these loops too.
 */
#include "console/forms.hpp"

#include "console/console.hpp"
#include "console/fixed_sequences.hpp"
#include "console/screen_painter.hpp"
#include "text/text_utilities.hpp"

namespace kastero {

// Fills columns 3 to 78, the 76 cells between the sides of the box that draw_form_frame puts at
// columns 2 and 79.
void title_band(Console& con, int32_t row, uint8_t fill) {
  con.set_background(0);
  con.move_to(3, row);
  const char cell[2] = {static_cast<char>(fill), '\0'};
  for (int i = 0; i < 76; ++i) con.write(cell);
  con.set_background(0);
}

void draw_form_frame(Console& con, const char* title, int32_t title_column, int32_t title_colour,
                     uint8_t fill) {
  ScreenPainter painter(con);
  painter.draw_box(2, 2, 79, 24, 218);
  painter.draw_hline(3, 78, 4, 196);
  painter.draw_hline(3, 78, 22, 196);
  con.move_to(71, 1);
  con.write("<0>=EXIT");
  // The band goes down before the title, which shares row 3 and would be overwritten by it.
  title_band(con, 3, fill);
  con.set_text_colour(title_colour);
  con.set_background(0);
  con.move_to(title_column, 3);
  con.write(title);
  con.set_text_colour(9);
  con.set_background(0);
}

std::optional<FieldEntry> enter_field(Console& con, const Field& field) {
  for (;;) {
    if (field.value_row != 0) erase_row(con, field.value_column, field.value_row);
    erase_row(con, 5, 23);
    con.move_to(5, 23);
    con.write(field.prompt);
    con.move_to(field.input_column, field.input_row);
    if (field.label != nullptr) con.write(field.label);
    // Taken after the label, so that a refused entry is blanked from its first typed character and
    // the label stays.
    const int echo_column = con.screen().cursor_column();
    const int echo_row = con.screen().cursor_row();
    FieldEntry entry;
    entry.text = con.read_line(field.buffer_size);
    // An amount is the number typed, all of it, or it is refused: a value
    // read from the front of "5,000" would be saved as 5.
    bool number = true;
    if (field.kind == FieldKind::text) {
      upper_case(entry.text);
    } else {
      const std::optional<double> value = whole_decimal_number(entry.text);
      number = value.has_value();
      entry.value = static_cast<float>(value.value_or(0));
    }
    // Tested before accepts, so leaving works whatever the field takes. An empty entry does not
    // leave; it goes on to the tests below.
    if (!entry.text.empty() && entry.text[0] == '0') return std::nullopt;
    if (number && field.accepts(entry)) return entry;
    con.move_to(5, 23);
    con.write(field.message);
    // Holds the message on show until a key is pressed; the next pass erases it.
    con.key_without_echo();
    // The next try is typed where this one was: nothing of it may stay.
    con.screen().blank_in_place(echo_column, echo_row, static_cast<int>(entry.text.size()));
  }
}

std::optional<char> ask_one_of(Console& con, const char* prompt, int32_t column, int32_t row,
                               int32_t erase_column, int32_t erase_row_number, char first,
                               char second) {
  // `first` and `second` must be given in upper case, since the typed key is raised before it is
  // compared.
  for (;;) {
    erase_row(con, erase_column, erase_row_number);
    con.move_to(column, row);
    con.write(prompt);
    int key = con.key_with_echo();
    if (key == '0') return std::nullopt;
    // Cursor keys and refused characters lie above 255 and are dropped before the cast to char
    // would cut them to some other value.
    if (key < 0 || key > 255) continue;
    char answer = upper_case(static_cast<char>(key));
    if (answer == first || answer == second) return answer;
  }
}

bool confirm_yes_no(Console& con, const char* prompt, int32_t column, int32_t row,
                    int32_t erase_column, int32_t erase_row_number) {
  // An empty optional never equals 'Y', so leaving with 0 gives false just as N does.
  return ask_one_of(con, prompt, column, row, erase_column, erase_row_number, 'Y', 'N') ==
         std::optional<char>('Y');
}

}  // namespace kastero
