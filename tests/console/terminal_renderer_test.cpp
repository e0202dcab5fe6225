// What the renderer sends to bring a terminal up to date with the model.
#include "console/terminal_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "terminal_expectations.hpp"
#include "text/cp437.hpp"
#include "vt_emulator.hpp"

namespace kastero {
namespace {

using testing::expected_glyph;
using testing::sgr_background;
using testing::sgr_text;
using testing::VtEmulator;

// A renderer that has already painted a blank screen in default colours,
// so each case shows only what its own change costs.
struct Primed {
  // The output of this first render is dropped. It uses up the reset, clear and home sequences
  // that a new renderer sends, so that later calls return differences only.
  explicit Primed(Charset cs = Charset::utf8) : renderer(cs) { render(); }
  // The renderer remembers between calls what the terminal shows, and the string is new each time.
  // A result therefore holds just the bytes needed since the previous call.
  std::string render() {
    std::string out;
    renderer.render(model, out);
    return out;
  }
  void write_at(int col, int row, std::string_view text) {
    model.move(col, row);
    model.write(text);
  }
  Screen model;
  TerminalRenderer renderer;
};

TEST(TerminalRenderer, FirstRenderResetsClearsAndPlacesTheCursor) {
  Screen model;
  TerminalRenderer renderer(Charset::utf8);
  std::string out;
  renderer.render(model, out);
  // A blank model needs no cells sent after the clear, so only the attribute reset, the erase and
  // the cursor home remain.
  EXPECT_EQ(out, "\x1b[0m\x1b[2J\x1b[H");
}

TEST(TerminalRenderer, SendsOnlyWhatChangedWithTheCheapestMoves) {
  struct Case {
    const char* name;
    void (*change)(Primed&);
    const char* sent;
  };
  // The expected strings follow from byte counts. One blank costs one byte and a step right three,
  // so short gaps are rewritten; from column 11 to column 30 a step of 19 is shorter than 19
  // blanks. After a character in column 80 a terminal holds its cursor at the edge with a wrap
  // pending, so relative moves cannot be relied on and the position is sent in full. The cleared
  // case shows that cells are compared by content, not by whether they were touched.
  const Case cases[] = {
      {"text in new colours",
       [](Primed& p) {
         p.model.set_text_colour(9);
         p.model.set_background(0);
         p.write_at(10, 5, "AB");
       },
       "\x1b[5;10H\x1b[94;40mAB"},
      {"a one-cell gap is rewritten", [](Primed& p) { p.write_at(10, 5, "A B"); }, "\x1b[5;10HA B"},
      {"a long gap is stepped over",
       [](Primed& p) {
         p.write_at(10, 5, "A");
         p.write_at(30, 5, "B");
       },
       "\x1b[5;10HA\x1b[19CB"},
      {"a cursor move alone is relative when shorter", [](Primed& p) { p.model.move(1, 2); },
       "\x1b[B"},
      {"after column 80 the cursor is placed absolutely",
       [](Primed& p) {
         p.write_at(80, 3, "A");
         p.write_at(1, 4, "B");
       },
       "\x1b[3;80HA\x1b[4HB"},
      {"a cursor past the edge stands in column 80", [](Primed& p) { p.write_at(80, 1, "Z"); },
       "\x1b[79CZ\x1b[1;80H"},
      {"two blanks are rewritten rather than stepped over; bells ring last",
       [](Primed& p) { p.write_at(3, 1, "\aX\a"); }, "  X\a\a"},
      {"a cleared and redrawn screen sends nothing",
       [](Primed& p) {
         p.model.clear();
         p.model.move(1, 1);
       },
       ""},
  };
  for (const Case& c : cases) {
    Primed p;
    c.change(p);
    EXPECT_EQ(p.render(), c.sent) << c.name;
    // Rendering takes the bells out of the model. If the count stayed, the second render would
    // ring them again.
    EXPECT_EQ(p.model.bells(), 0) << c.name;
    EXPECT_EQ(p.render(), "") << c.name << ": nothing more the second time";
  }
}

TEST(TerminalRenderer, ColoursAreSgrInAnsiOrder) {
  struct Case {
    int fg, bg;
    const char* sgr;
  };
  // The model's colours have blue as 1 and red as 4, ANSI the other way round, so 4 on 1 becomes
  // 31;44. Colours 8 to 15 use the bright codes from 90, and 128 adds blink: 137 is 128 + 9, hence
  // 94 with 5.
  const Case cases[] = {
      {9, 0, "94;40"}, {2, 0, "32;40"},  {137, 0, "94;5;40"}, {130, 0, "32;5;40"}, {4, 1, "31;44"},
      {6, 4, "33;41"}, {3, 5, "36;45"},  {7, 7, "37;47"},     {8, 3, "90;46"},     {14, 6, "93;43"},
      {0, 2, "30;42"}, {15, 5, "97;45"}, {12, 0, "91;40"},    {1, 0, "34;40"},
  };
  for (const Case& c : cases) {
    Primed p;
    p.model.set_text_colour(c.fg);
    p.model.set_background(c.bg);
    p.write_at(1, 1, "x");
    EXPECT_EQ(p.render(), std::string("\x1b[") + c.sgr + "mx") << c.fg << " on " << c.bg;
  }
}

TEST(TerminalRenderer, ColourChangesSendOnlyWhatDiffers) {
  struct Case {
    int fg1, fg2;
    const char* between;
  };
  const Case cases[] = {
      {137, 9, "\x1b[25m"},  // blink off, colour kept
      {9, 137, "\x1b[5m"},  {9, 2, "\x1b[32m"}, {137, 130, "\x1b[32m"}, {9, 9, ""},
  };
  for (const Case& c : cases) {
    Primed p;
    p.model.set_background(0);
    p.model.set_text_colour(c.fg1);
    p.write_at(1, 1, "a");
    p.model.set_text_colour(c.fg2);
    p.model.write("b");
    const std::string out = p.render();
    // The sequences before the first cell contain no letter a, so this finds the cell itself, and
    // what follows is just the change of colour and the second cell.
    const std::size_t a = out.find('a');
    ASSERT_NE(a, std::string::npos);
    EXPECT_EQ(out.substr(a + 1), std::string(c.between) + "b") << c.fg1 << " to " << c.fg2;
  }
}

TEST(TerminalRenderer, BlanksNeedOnlyTheirBackground) {
  Primed p;
  p.model.set_background(0);
  p.model.set_text_colour(137);
  p.write_at(1, 1, "A");
  p.model.set_text_colour(9);
  p.model.write(" ");
  p.render();
  // Blanking the A again needs no text colour, only the background it has.
  p.model.set_text_colour(2);
  // The cursor stood in column 3 after the first render, hence the move home. The new text colour
  // 2 is not sent, because a blank does not show it.
  p.write_at(1, 1, " ");
  EXPECT_EQ(p.render(), "\x1b[H ");
}

TEST(TerminalRenderer, PicturesInUtf8AndInDecGraphics) {
  struct Case {
    uint8_t byte;
    const char* utf8;
    const char* narrow;
  };
  // ESC ( 0 selects the DEC line set and ESC ( B returns to ASCII, so each line glyph is wrapped
  // in the pair. Characters without a counterpart fall back to a similar shape or a question mark:
  // the double corner 201 shares the single corner's letter l, and é loses its accent. Bytes 8, 13
  // and 27 must come out as pictures, since sending them raw would move the cursor or start a
  // sequence.
  const Case cases[] = {
      {'A', "A", "A"},
      {0, " ", " "},
      {1, "\u263A", "?"},
      {8, "\u25D8", "?"},
      {13, "\u266A", "?"},
      {27, "\u2190", "<"},
      {31, "\u25BC", "v"},
      {127, "\u2302", "^"},
      {4, "\u2666", "\x1b(0`\x1b(B"},
      {218, "\u250C", "\x1b(0l\x1b(B"},
      {196, "\u2500", "\x1b(0q\x1b(B"},
      {179, "\u2502", "\x1b(0x\x1b(B"},
      {219, "\u2588", "\x1b(0a\x1b(B"},
      {201, "\u2554", "\x1b(0l\x1b(B"},
      {130, "\u00E9", "e"},
      {248, "\u00B0", "\x1b(0f\x1b(B"},
      {255, "\u00A0", " "},
  };
  for (const Case& c : cases) {
    for (Charset cs : {Charset::utf8, Charset::dec_graphics}) {
      Primed p(cs);
      p.model.move(2, 1);
      p.model.put(c.byte);
      p.model.move(2, 1);
      const std::string out = p.render();
      const std::string want = cs == Charset::utf8 ? c.utf8 : c.narrow;
      // Column 1 is rewritten as a blank because that is shorter than stepping over it. The glyph
      // in column 2 moves the cursor on to column 3, and the last sequence brings it back one.
      EXPECT_EQ(out, " " + want + "\x1b[D") << "byte " << int{c.byte};
    }
  }
}

TEST(TerminalRenderer, DecGraphicsStaysSelectedOverTextItDoesNotRedraw) {
  struct Case {
    const char* cells;
    const char* sent;
  };
  // The line set replaces only the codes 5F to 7E. Capitals, digits and blanks look the same in
  // both sets, so the first row needs no switch between its line glyphs, while lower-case a and b
  // would turn into graphics and force a return to ASCII.
  const Case cases[] = {
      {"\xda\xc4"
       "AB1 \xbf",
       "\x1b(0lqAB1 k\x1b(B"},
      {"\xda"
       "ab"
       "\xbf",
       "\x1b(0l\x1b(Bab\x1b(0k\x1b(B"},
  };
  for (const Case& c : cases) {
    Primed p(Charset::dec_graphics);
    p.write_at(1, 1, c.cells);
    p.model.move(1, 1);
    const std::string out = p.render();
    // This cuts off the final cursor move. The set switches begin with ESC ( and not ESC [, so the
    // search cannot stop at one of them.
    EXPECT_EQ(out.substr(0, out.rfind("\x1b[")), c.sent) << c.cells;
  }
}

TEST(TerminalRenderer, AMostlyClearedScreenIsErasedFirst) {
  Primed p;
  p.model.set_text_colour(9);
  p.model.set_background(0);
  p.model.clear();
  for (int row = 1; row <= screen_rows; ++row) p.write_at(1, row, std::string(80, '#'));
  p.render();

  p.model.clear();
  p.write_at(5, 5, "HI");
  // Erasing costs four bytes, against nearly 2000 blanks to overwrite the old cells. It does not
  // move the cursor, so a position still has to follow, and the colours already in force are not
  // repeated.
  EXPECT_EQ(p.render(), "\x1b[2J\x1b[5;5HHI");

  // One cell changed on a full screen is just that cell.
  for (int row = 1; row <= screen_rows; ++row) p.write_at(1, row, std::string(80, '#'));
  p.render();
  p.write_at(40, 12, "*");
  EXPECT_EQ(p.render(), "\x1b[12;40H*");
}

TEST(TerminalRenderer, ABlankedRowEndIsErasedInOne) {
  Primed p;
  // These rows stay filled so that erasing the whole screen would be the dearer choice: their 880
  // cells would have to be sent again.
  for (int row = 10; row <= 20; ++row) p.write_at(1, row, std::string(80, '#'));
  p.write_at(1, 3, "HELLO WORLD, HELLO");
  p.render();
  p.model.move(3, 3);
  p.model.clear_to_end_of_line();
  // The text has 18 characters, which leaves the cursor in column 19, and 16 columns back is
  // column 3.
  EXPECT_EQ(p.render(), "\x1b[16D\x1b[K");
}

TEST(TerminalRenderer, LargeUpdatesHideTheCursorWhileDrawing) {
  Primed p;
  for (int row = 2; row <= 20; ++row) p.write_at(1, row, std::string(40, '='));
  p.model.move(10, 10);
  // The 19 rows of 40 cells are enough to count as a large update. The hide sequence must come
  // first and the show sequence last, after the final position, or the cursor would be seen moving
  // across the screen.
  const std::string out = p.render();
  EXPECT_EQ(out.substr(0, 6), "\x1b[?25l");
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
  EXPECT_NE(out.find("\x1b[10;10H"), std::string::npos);
}

::testing::AssertionResult shows(const VtEmulator& vt, const Screen& model, Charset cs) {
  for (int row = 1; row <= screen_rows; ++row) {
    for (int col = 1; col <= screen_columns; ++col) {
      const Cell& want = model.at(col, row);
      const VtEmulator::Shown& got = vt.at(col, row);
      // The default colour is a marker and not a colour number, so its bits must not be read as
      // the blink flag.
      const bool blinking = want.fg != default_colour && (want.fg & 0x80) != 0;
      // The text colour of a blank is not compared, because the renderer may leave an old one
      // there. The background shows in a blank and is compared for each cell.
      if (got.glyph != expected_glyph(want.ch, cs) || got.bg != sgr_background(want.bg) ||
          (want.ch != ' ' && (got.fg != sgr_text(want.fg) || got.blink != blinking))) {
        return ::testing::AssertionFailure()
               << "cell (" << col << "," << row << ") byte " << int{want.ch} << " fg " << want.fg
               << " bg " << want.bg << " shows U+" << std::hex << uint32_t{got.glyph} << std::dec
               << " fg " << got.fg << (got.blink ? " blink" : "") << " bg " << got.bg;
      }
    }
  }
  // After writing in the last column the model's cursor can stand in column 81, which a terminal
  // can only show as column 80.
  const int want_col = std::min(model.cursor_column(), screen_columns);
  if (vt.cursor_column() != want_col || vt.cursor_row() != model.cursor_row()) {
    return ::testing::AssertionFailure()
           << "cursor at (" << vt.cursor_column() << "," << vt.cursor_row() << "), want ("
           << want_col << "," << model.cursor_row() << ")";
  }
  // Both of these states would outlast the render: a hidden cursor, or a line set that turned
  // later lower-case text into graphics.
  if (!vt.cursor_visible()) return ::testing::AssertionFailure() << "cursor left hidden";
  if (vt.dec()) return ::testing::AssertionFailure() << "line set left selected";
  return ::testing::AssertionSuccess();
}

TEST(TerminalRenderer, EveryByteShowsAsItsPictureAndNeverAsAControl) {
  for (Charset cs : {Charset::utf8, Charset::dec_graphics}) {
    Screen model;
    TerminalRenderer renderer(cs);
    VtEmulator vt(cs == Charset::utf8);
    for (int b = 0; b < 256; ++b) {
      // This lays out 64 bytes to a row on four rows: byte 200 goes to column 9 of row 4, since
      // 200 is 3 times 64 plus 8.
      model.move(1 + b % 64, 1 + b / 64);
      model.put(static_cast<uint8_t>(b));
    }
    std::string out;
    renderer.render(model, out);
    // The emulator returns a description of what it could not accept, and an empty string means
    // that it took the whole output.
    const std::string error = vt.feed(out);
    EXPECT_EQ(error, "");
    EXPECT_EQ(vt.bells(), 1);  // byte 7 is the bell, not a cell
    EXPECT_TRUE(shows(vt, model, cs));
  }
}

// Random edits, rendered one screen after another, must always leave the
// terminal showing the model, whatever the terminal showed when told to
// forget it.
TEST(TerminalRenderer, TheTerminalAlwaysEndsUpShowingTheModel) {
  for (Charset cs : {Charset::utf8, Charset::dec_graphics}) {
    std::mt19937 rng(cs == Charset::utf8 ? 1 : 2);
    // Both bounds are included. The generator is seeded, but the standard does not fix how the
    // distribution uses it, so another standard library may give other edits.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Screen model;
    TerminalRenderer renderer(cs);
    VtEmulator vt(cs == Charset::utf8);
    int bells = 0;
    for (int round = 0; round < 400; ++round) {
      const int edits = pick(0, 12);
      for (int e = 0; e < edits; ++e) {
        // Numbers 5 to 9 all go to the default branch, so about half of the edits write text.
        // Clearing happens in only one of four draws of 0, since frequent clearing would leave
        // little on the screen to compare.
        switch (pick(0, 9)) {
          case 0:
            if (pick(0, 3) == 0) model.clear();
            break;
          case 1:
            model.set_text_colour(pick(0, 1) ? pick(0, 255) : 9);
            break;
          case 2:
            model.set_background(pick(0, 2) ? 0 : pick(0, 7));
            break;
          case 3:
            model.clear_to_end_of_line();
            break;
          case 4: {
            // Scattered single cells, so that short unchanged gaps of other
            // colours lie between the changes.
            model.set_text_colour(pick(0, 15) | (pick(0, 3) ? 0 : 128));
            const int row = pick(1, 25);
            for (int col = pick(1, 4); col <= 80; col += pick(2, 4)) {
              model.move(col, row);
              model.put(static_cast<uint8_t>(pick(0, 2) ? pick('a', 'z') : pick(128, 255)));
            }
            break;
          }
          default: {
            // Column 81 is drawn on purpose: it is where the cursor stands after a full row.
            model.move(pick(1, 81), pick(1, 25));
            std::string text(static_cast<std::size_t>(pick(1, 30)), ' ');
            const bool lines = pick(0, 1) == 1;
            // A run consists either of line and block glyphs or mostly of capitals, with about one
            // arbitrary byte in five, controls included. This makes the renderer switch character
            // sets within and between runs.
            for (char& c : text) {
              c = static_cast<char>(lines        ? (pick(0, 1) ? 196 : 219)
                                    : pick(0, 4) ? pick('A', 'Z')
                                                 : pick(0, 255));
            }
            model.write(text);
          }
        }
      }
      // The count has to be read before the render, which resets it. The emulator's own count runs
      // on over all rounds, so the sum is kept here.
      bells += model.bells();
      if (pick(0, 30) == 0) {
        // The two calls belong together: after the emulator's contents are disturbed, the renderer
        // would compare against a picture that is no longer there unless told to forget it.
        vt.scramble();
        renderer.invalidate();
      }
      std::string out;
      renderer.render(model, out);
      const std::string error = vt.feed(out);
      // A fatal check ends the test at the first bad round, because each later round builds on the
      // state left by this one.
      ASSERT_EQ(error, "") << "round " << round;
      ASSERT_TRUE(shows(vt, model, cs)) << "round " << round;
      ASSERT_EQ(vt.bells(), bells) << "round " << round;
    }
  }
}

TEST(TerminalRenderer, InvalidatePaintsEverythingAgain) {
  Primed p;
  p.model.set_text_colour(9);
  p.model.set_background(0);
  p.model.clear();
  p.write_at(10, 10, "SOMETHING");
  p.render();
  p.renderer.invalidate();
  const std::string out = p.render();
  // The background is set before the erase so that the cleared cells take it. The text colour
  // waits until the first visible character, as blanks do not need it.
  EXPECT_EQ(out, "\x1b[0;40m\x1b[2J\x1b[10;10H\x1b[94mSOMETHING");
}

TEST(TerminalRenderer, TheScreenNeedsAtLeast80x25) {
  struct Case {
    std::optional<TerminalSize> size;
    bool fits;
  };
  // Both dimensions have to be large enough: 200 columns do not make up for 10 rows. An unknown
  // size counts as fitting, so output to a pipe is not held back.
  const Case cases[] = {
      {TerminalSize{80, 25}, true},  {TerminalSize{132, 50}, true}, {TerminalSize{80, 24}, false},
      {TerminalSize{79, 25}, false}, {TerminalSize{60, 20}, false}, {TerminalSize{200, 10}, false},
      {std::nullopt, true},  // not a terminal, or one that cannot say
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_fits(c.size), c.fits)
        << (c.size ? std::to_string(c.size->columns) + "x" + std::to_string(c.size->rows)
                   : "unknown");
  }
}

// The notice goes to a blank screen in plain colours, from the top left,
// and never reaches past the right edge or below the last row.
TEST(TerminalRenderer, ATooSmallTerminalIsToldItsSize) {
  struct Case {
    TerminalSize size;
    const char* shown;
  };
  // With a five-character size the notice is 43 long, so it just fits in 43 columns, and in 42 the
  // size moves to the next line. At 10 by 3 the words that would need a fourth row are dropped,
  // and at 5 by 1 even the first word is cut to the width.
  const Case cases[] = {
      {{80, 24}, "KASTERO NEEDS 80x25: THIS TERMINAL IS 80x24"},
      {{60, 20}, "KASTERO NEEDS 80x25: THIS TERMINAL IS 60x20"},
      {{43, 5}, "KASTERO NEEDS 80x25: THIS TERMINAL IS 43x5"},
      {{43, 25}, "KASTERO NEEDS 80x25: THIS TERMINAL IS 43x25"},
      {{42, 25}, "KASTERO NEEDS 80x25: THIS TERMINAL IS\r\n42x25"},
      {{25, 10}, "KASTERO NEEDS 80x25: THIS\r\nTERMINAL IS 25x10"},
      {{10, 3}, "KASTERO\r\nNEEDS\r\n80x25:"},
      {{5, 1}, "KASTE"},
      {{1000, 24}, "KASTERO NEEDS 80x25: THIS TERMINAL IS 1000x24"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(too_small_notice(c.size), std::string(TerminalRenderer::restore_sequence) + c.shown)
        << c.size.columns << "x" << c.size.rows;
  }
}

}  // namespace
}  // namespace kastero
