// The terminal renderer on arbitrary screen contents and edits: what it
// sends is only text and the sequences it means to send (a small terminal
// refuses every other control byte), and the terminal then shows the model,
// cell for cell, with the cursor in place and the line set not selected.
//
// Input: flags (bit 0: a terminal without UTF-8), then edits, one byte
// each: the top three bits say what, the low five bits (and the bytes that
// follow, for some) how.

#include <algorithm>
#include <string>

#include "console/screen.hpp"
#include "console/terminal_expectations.hpp"
#include "console/terminal_renderer.hpp"
#include "console/vt_emulator.hpp"
#include "fuzz_support.hpp"
#include "text/cp437.hpp"

namespace kastero::fuzzing {
namespace {

using kastero::testing::expected_glyph;
using kastero::testing::sgr_background;
using kastero::testing::sgr_text;
using kastero::testing::VtEmulator;

void check_shows(const VtEmulator& vt, const Screen& model, Charset cs) {
  for (int row = 1; row <= screen_rows; ++row) {
    for (int col = 1; col <= screen_columns; ++col) {
      const Cell& want = model.at(col, row);
      const VtEmulator::Shown& got = vt.at(col, row);
      FUZZ_CHECK(got.glyph == expected_glyph(want.ch, cs));
      FUZZ_CHECK(got.bg == sgr_background(want.bg));
      if (want.ch != ' ') {
        const bool blinking = want.fg != default_colour && (want.fg & 0x80) != 0;
        FUZZ_CHECK(got.fg == sgr_text(want.fg) && got.blink == blinking);
      }
    }
  }
  FUZZ_CHECK(vt.cursor_column() == std::min(model.cursor_column(), screen_columns));
  FUZZ_CHECK(vt.cursor_row() == model.cursor_row());
  FUZZ_CHECK(vt.cursor_visible());
  FUZZ_CHECK(!vt.dec());
}

struct Session {
  explicit Session(Charset cs) : charset(cs), renderer(cs), vt(cs == Charset::utf8) {}

  void render() {
    const int bells = model.bells();
    std::string out;
    renderer.render(model, out);
    const std::string error = vt.feed(out);
    if (!error.empty()) std::fprintf(stderr, "terminal: %s\n", error.c_str());
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(model.bells() == 0 && vt.bells() == rung + bells);
    rung = vt.bells();
    check_shows(vt, model, charset);
    // A model that did not change sends nothing at all.
    std::string again;
    renderer.render(model, again);
    FUZZ_CHECK(again.empty());
  }

  Charset charset;
  Screen model;
  TerminalRenderer renderer;
  VtEmulator vt;
  int rung = 0;
};

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Session s((in.byte() & 1) ? Charset::dec_graphics : Charset::utf8);
  int renders = 0;
  while (!in.empty()) {
    const uint8_t op = in.byte();
    const int arg = op & 31;
    switch (op >> 5) {
      case 0: {  // anywhere, and just past the edges
        const int col = in.byte() % (screen_columns + 3);
        s.model.move(col, arg);
        break;
      }
      case 1:
        s.model.set_text_colour(in.byte());
        break;
      case 2:
        s.model.set_background(arg);
        break;
      case 3:  // arg raw bytes: control bytes, BEL, tab, anything
        for (int i = 0; i < arg && !in.empty(); ++i) s.model.put(in.byte());
        break;
      case 4: {  // a run of one byte, as boxes and rules are drawn
        const uint8_t ch = in.byte();
        for (int i = 0; i < arg * 3; ++i) s.model.put(ch);
        break;
      }
      case 5:
        if (arg & 1) {
          s.model.clear();
        } else {
          s.model.clear_to_end_of_line();
        }
        break;
      case 6:  // a few renders are enough to reach every state; more only slow it
        if (++renders <= 8) s.render();
        break;
      case 7:  // told to forget, with the terminal scribbled over meanwhile
        s.renderer.invalidate();
        s.vt.scramble();
        break;
    }
  }
  s.render();
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
