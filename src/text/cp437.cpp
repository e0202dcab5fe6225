/*
 * Translates between code page 437 bytes, Unicode and UTF-8, and gives a plainer glyph for
 * terminals without UTF-8. The tables are indexed by byte value, with bytes 32 to 126 passing
 * through as ASCII and 127 handled apart in both directions out of the code page. cp437_to_utf8
 * chains the byte lookup with utf8_of, while unicode_to_cp437_high searches the high table
 * backwards, from picture to byte. The order of entries is therefore the mapping itself: one moved
 * entry changes what is drawn and what is read.
 */
#include "text/cp437.hpp"

#include <array>

namespace kastero {

namespace {

// Control bytes are pictures here, not commands: byte 10 becomes U+25D9 and starts no new line.
constexpr std::array<char16_t, 32> low_pictures = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// The index is the byte less 0x80: 218 is entry 90, U+250C, the top left corner of a single-line
// box.
constexpr std::array<char16_t, 128> high_pictures = {
    // 0x80
    u'\u00C7',
    u'\u00FC',
    u'\u00E9',
    u'\u00E2',
    u'\u00E4',
    u'\u00E0',
    u'\u00E5',
    u'\u00E7',
    u'\u00EA',
    u'\u00EB',
    u'\u00E8',
    u'\u00EF',
    u'\u00EE',
    u'\u00EC',
    u'\u00C4',
    u'\u00C5',
    // 0x90
    u'\u00C9',
    u'\u00E6',
    u'\u00C6',
    u'\u00F4',
    u'\u00F6',
    u'\u00F2',
    u'\u00FB',
    u'\u00F9',
    u'\u00FF',
    u'\u00D6',
    u'\u00DC',
    u'\u00A2',
    u'\u00A3',
    u'\u00A5',
    u'\u20A7',
    u'\u0192',
    // 0xA0
    u'\u00E1',
    u'\u00ED',
    u'\u00F3',
    u'\u00FA',
    u'\u00F1',
    u'\u00D1',
    u'\u00AA',
    u'\u00BA',
    u'\u00BF',
    u'\u2310',
    u'\u00AC',
    u'\u00BD',
    u'\u00BC',
    u'\u00A1',
    u'\u00AB',
    u'\u00BB',
    // 0xB0
    u'\u2591',
    u'\u2592',
    u'\u2593',
    u'\u2502',
    u'\u2524',
    u'\u2561',
    u'\u2562',
    u'\u2556',
    u'\u2555',
    u'\u2563',
    u'\u2551',
    u'\u2557',
    u'\u255D',
    u'\u255C',
    u'\u255B',
    u'\u2510',
    // 0xC0
    u'\u2514',
    u'\u2534',
    u'\u252C',
    u'\u251C',
    u'\u2500',
    u'\u253C',
    u'\u255E',
    u'\u255F',
    u'\u255A',
    u'\u2554',
    u'\u2569',
    u'\u2566',
    u'\u2560',
    u'\u2550',
    u'\u256C',
    u'\u2567',
    // 0xD0
    u'\u2568',
    u'\u2564',
    u'\u2565',
    u'\u2559',
    u'\u2558',
    u'\u2552',
    u'\u2553',
    u'\u256B',
    u'\u256A',
    u'\u2518',
    u'\u250C',
    u'\u2588',
    u'\u2584',
    u'\u258C',
    u'\u2590',
    u'\u2580',
    // 0xE0
    u'\u03B1',
    u'\u00DF',
    u'\u0393',
    u'\u03C0',
    u'\u03A3',
    u'\u03C3',
    u'\u00B5',
    u'\u03C4',
    u'\u03A6',
    u'\u0398',
    u'\u03A9',
    u'\u03B4',
    u'\u221E',
    u'\u03C6',
    u'\u03B5',
    u'\u2229',
    // 0xF0
    u'\u2261',
    u'\u00B1',
    u'\u2265',
    u'\u2264',
    u'\u2320',
    u'\u2321',
    u'\u00F7',
    u'\u2248',
    u'\u00B0',
    u'\u2219',
    u'\u00B7',
    u'\u221A',
    u'\u207F',
    u'\u00B2',
    u'\u25A0',
    u'\u00A0',
};

// Without UTF-8: DEC line drawing where it has the shape ('a' is its
// checkerboard, the nearest to a block), else an ASCII look-alike.
// Two characters per byte: the glyph, then 'g' for DEC graphics or '.'.
constexpr char narrow_high[] =
    // 0x80
    "C.u.e.a.a.a.a.c.e.e.e.i.i.i.A.A."
    // 0x90
    "E.?.?.o.o.o.u.u.y.O.U.c.}gY.P.f."
    // 0xA0
    "a.i.o.u.n.N.a.o.?.-.-.?.?.!.<.>."
    // 0xB0
    "agagagxgugugugkgkgugxgkgjgjgjgkg"
    // 0xC0
    "mgvgwgtgqgngtgtgmglgvgwgtgqgngvg"
    // 0xD0
    "vgwgwgmgmglglgngngjglgagagagagag"
    // 0xE0
    "a.B.?.{g?.?.u.?.?.?.?.?.?.?.?.?."
    // 0xF0
    "=.ggzgyg?.?./.~.fg~g~g?.n.2.#. .";

// The question marks are escaped because two of them before a character such as '-' form a
// trigraph, which older C++ standards replace with another character.
constexpr char narrow_low[] = " \?\?\?\?\?\?o\?o\?\?\?\?\?*><|!\?\?-|^v><\?-^v";

// Catches a glyph lost or added by mistake: 128 bytes at two characters each, plus the closing
// null, make 257.
static_assert(sizeof(narrow_high) == 128 * 2 + 1);
static_assert(sizeof(narrow_low) == 32 + 1);

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) {
  if (byte < 32) return low_pictures[byte];
  // Must come before the test below, which would hand 127 back as the DEL control character.
  if (byte == 127) return U'\u2302';
  if (byte < 128) return byte;
  return high_pictures[byte - 128];
}

// Answers only for bytes from 0x80 up: U+00E9 stands at index 2 and gives 0x82. ASCII yields
// nothing, and so do the pictures of the low table, such as U+263A.
std::optional<uint8_t> unicode_to_cp437_high(char32_t code_point) {
  if (code_point < 0x80) return std::nullopt;
  for (std::size_t i = 0; i < high_pictures.size(); ++i) {
    if (high_pictures[i] == code_point) return static_cast<uint8_t>(0x80 + i);
  }
  // Look-alikes that keyboards produce for two of the Greek letters.
  if (code_point == U'\u03B2') return uint8_t{0xE1};  // beta for sharp s
  if (code_point == U'\u03BC') return uint8_t{0xE6};  // mu for micro
  return std::nullopt;
}

NarrowGlyph cp437_to_narrow(uint8_t byte) {
  // Needs its own line ahead of the low table, which has no mark for DEC graphics and holds a '?'
  // at index 4.
  if (byte == 4) return {'`', true};  // the diamond
  if (byte < 32) return {narrow_low[byte], false};
  if (byte == 127) return {'^', false};
  if (byte < 128) return {static_cast<char>(byte), false};
  // Byte 0xC4 gives (196 - 128) * 2 = 136, where the pair "qg" stands: the glyph 'q', drawn as a
  // DEC line. A '.' in second place means plain ASCII.
  const char* p = &narrow_high[(byte - 128) * 2];
  return {p[0], p[1] == 'g'};
}

// The longest form written is three bytes, so cp must stay below 0x10000, as the char16_t tables
// ensure for their entries. U+2500 comes out as E2 94 80: the top 4 bits, then 6, then 6.
std::string utf8_of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  // A lower bound only: a byte from 0x80 up takes two or three bytes in UTF-8, so the string may
  // still grow.
  out.reserve(bytes.size());
  for (const char c : bytes) out += utf8_of(cp437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace kastero
