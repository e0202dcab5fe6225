// The SVG of a screen: its colours are the ones the terminal renderer asks
// a terminal for, each run of cells drawn once, every glyph at its cell and
// every text fit for XML.
#include "svg_picture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "console/terminal_renderer.hpp"

namespace kastero {
namespace {

using pictures::background_colour;
using pictures::svg_of;
using pictures::text_colour;

// ANSI colours 0..15 on a VGA-coloured terminal, in ANSI's own order.
constexpr std::array<const char*, 16> vga_of_ansi = {
    "#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA",
    "#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF",
};

struct Asked {
  int fg = -1;  // ANSI colour, -1 for none asked
  int bg = -1;
};

// The colours the renderer's SGR sequences ask for before the first glyph.
Asked colours_asked(const std::string& out) {
  Asked asked;
  std::size_t at = 0;
  while ((at = out.find("\x1b[", at)) != std::string::npos) {
    const std::size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos) break;
    if (out[end] == 'm') {
      std::size_t p = at + 2;
      while (p < end) {
        std::size_t q = out.find(';', p);
        if (q == std::string::npos || q > end) q = end;
        const int n = std::stoi(out.substr(p, q - p));
        if (n >= 30 && n <= 37) asked.fg = n - 30;
        if (n >= 90 && n <= 97) asked.fg = n - 90 + 8;
        if (n >= 40 && n <= 47) asked.bg = n - 40;
        p = q + 1;
      }
    }
    at = end;
  }
  return asked;
}

TEST(SvgPicture, ColoursAreThoseTheRendererAsksFor) {
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      for (int blink : {0, 128}) {
        Screen s;
        s.set_text_colour(fg | blink);
        s.set_background(bg);
        s.move(1, 1);
        s.write("X");
        std::string out;
        TerminalRenderer(Charset::utf8).render(s, out);
        const Asked asked = colours_asked(out);
        ASSERT_GE(asked.fg, 0) << "colour " << fg;
        ASSERT_GE(asked.bg, 0) << "background " << bg;
        // A blinking colour is drawn steady, in the same colour.
        EXPECT_EQ(text_colour(static_cast<int16_t>(fg | blink)), vga_of_ansi[asked.fg])
            << "colour " << (fg | blink);
        EXPECT_EQ(background_colour(static_cast<int16_t>(bg)), vga_of_ansi[asked.bg])
            << "background " << bg;
      }
    }
  }
  // The terminal's own colours, before any is set: light on dark.
  EXPECT_EQ(text_colour(default_colour), "#AAAAAA");
  EXPECT_EQ(background_colour(default_colour), "#000000");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SvgPicture, CellsAtTheirPlacesInTheirColours) {
  Screen s;
  s.set_background(1);
  s.move(5, 3);
  s.write("          ");  // ten blue cells
  s.set_text_colour(14);
  s.move(5, 3);
  s.write("<A&B>");
  s.set_background(0);     // black, as the page is
  s.set_text_colour(137);  // blinking light blue
  s.move(80, 25);
  s.put(179);
  s.move(1, 10);
  s.write_stored("\a\x01");
  s.put(219);
  s.move(20, 12);
  const std::string svg = svg_of(s, "a <test> & more");

  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_NE(svg.find("<title>a &lt;test&gt; &amp; more</title>"), std::string::npos);
  // The run of ten blue cells is one rect; blanks on the page's black none.
  EXPECT_EQ(count(svg, "<rect x=\"40\" y=\"40\" width=\"100\" height=\"20\" fill=\"#0000AA\"/>"),
            1u);
  // The page, that run and the cursor (under column 20 of row 12).
  EXPECT_EQ(count(svg, "<rect "), 3u);
  EXPECT_NE(svg.find("<rect x=\"190\" y=\"237\" width=\"10\" height=\"2\" fill=\"#AAAAAA\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text y=\"56\" fill=\"#FFFF55\"><tspan x=\"40\">&lt;</tspan>"
                     "<tspan x=\"50\">A</tspan><tspan x=\"60\">&amp;</tspan>"
                     "<tspan x=\"70\">B</tspan><tspan x=\"80\">&gt;</tspan></text>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text y=\"496\" fill=\"#5555FF\"><tspan x=\"790\">\u2502</tspan></text>"),
            std::string::npos);
  // A stored BEL and smiley as their pictures, never as control bytes.
  EXPECT_NE(svg.find("<text y=\"196\" fill=\"#5555FF\"><tspan x=\"0\">\u2022</tspan>"
                     "<tspan x=\"10\">\u263A</tspan><tspan x=\"20\">\u2588</tspan></text>"),
            std::string::npos);
  for (unsigned char ch : svg) EXPECT_TRUE(ch >= 0x20 || ch == '\n') << static_cast<int>(ch);
  // Every glyph drawn is one tspan: the nine above, no blank among them.
  EXPECT_EQ(count(svg, "<tspan "), 9u);
}

}  // namespace
}  // namespace kastero
