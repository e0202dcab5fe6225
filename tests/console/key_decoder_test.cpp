// Bytes from the keyboard to the keys the screens see.
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/keys.hpp"

namespace kastero {
namespace {

// Feeds the chunks in turn, calling timeout() where a chunk is empty (the
// Escape delay passed), then takes every key. finish() only when asked.
std::vector<int> decode(const std::vector<std::string>& chunks, bool finish = false,
                        bool utf8 = true) {
  KeyDecoder d(utf8);
  std::vector<int> keys;
  // Keys are taken after each chunk, as between two reads. A sequence split over chunks therefore
  // has to survive inside the decoder while its key queue is empty.
  for (const std::string& chunk : chunks) {
    if (chunk.empty()) d.timeout();
    for (char c : chunk) d.feed(static_cast<uint8_t>(c));
    while (d.has_key()) keys.push_back(d.take_key());
  }
  // The end of input can release a key that was still undecided, so this must come before the last
  // round of taking keys.
  if (finish) d.finish();
  while (d.has_key()) keys.push_back(d.take_key());
  return keys;
}

using Keys = std::vector<int>;
constexpr int other = key_other;
constexpr int esc = key_escape;
constexpr int refused = key_refused;

TEST(KeyDecoder, PlainKeysPassEnterIsCarriageReturn) {
  EXPECT_EQ(decode({"a0 Z"}), (Keys{'a', '0', ' ', 'Z'}));
  // Carriage return and line feed each count as an Enter, so the pair gives two keys, not one.
  EXPECT_EQ(decode({"\r\n"}), (Keys{'\r', '\r'}));
  EXPECT_EQ(decode({"\x7f\b\x15\x01"}), (Keys{127, 8, 21, 1}));
}

TEST(KeyDecoder, CursorAndFunctionKeysAreNeverEscape) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Keys keys;
  };
  // Once the bracket has followed Escape, the decoder is committed to a sequence and gives one key
  // for all of it, however the bytes are split and whether or not a timeout falls between them. A
  // control byte ends the sequence early and is then delivered as a key in its own right, so an
  // Enter is not lost.
  const Case cases[] = {
      {"arrow", {"\x1b[A"}, {other}},
      {"arrow in application mode", {"\x1bOB"}, {other}},
      {"F1 as SS3", {"\x1bOP"}, {other}},
      {"F5", {"\x1b[15~"}, {other}},
      {"ctrl-right with parameters", {"\x1b[1;5C"}, {other}},
      {"Linux console F1", {"\x1b[[A"}, {other}},
      {"the key after a sequence is its own", {"\x1b[D0"}, {other, '0'}},
      {"split over three reads", {"\x1b", "[", "B"}, {other}},
      {"split inside the parameters", {"\x1b[2", "4~"}, {other}},
      {"a timeout after the bracket changes nothing", {"\x1b[", "", "1", "", "~"}, {other}},
      {"two in a row", {"\x1b[A\x1b[B"}, {other, other}},
      {"a control byte breaks a sequence off", {"\x1b[1\r"}, {other, '\r'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.chunks), c.keys) << c.name;
}

TEST(KeyDecoder, ALoneEscapeIsToldApartByTheDelay) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool finish;
    Keys keys;
  };
  // With no timeout and no end of input, an Escape byte yields nothing yet, because the next byte
  // may still belong to it. The empty chunk settles it as Escape, after which a bracket is just a
  // typed character.
  const Case cases[] = {
      {"waits for the delay", {"\x1b"}, false, {}},
      {"then is Escape", {"\x1b", ""}, false, {esc}},
      {"at end of input", {"\x1b"}, true, {esc}},
      {"then a plain key is that key", {"\x1b", "", "0"}, false, {esc, '0'}},
      {"twice", {"\x1b", "", "\x1b", ""}, false, {esc, esc}},
      {"before a cursor key", {"\x1b", "", "\x1b[A"}, false, {esc, other}},
      {"after the delay a bracket is a key", {"\x1b", "", "[A"}, false, {esc, '[', 'A'}},
      {"timeout with nothing pending", {"", "a", ""}, false, {'a'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.chunks, c.finish), c.keys) << c.name;

  // The pending state does not show in a list of keys, so this part works on a decoder directly.
  KeyDecoder d(true);
  d.feed(27);
  EXPECT_TRUE(d.escape_pending());
  d.feed('[');
  EXPECT_FALSE(d.escape_pending()) << "a sequence has begun: no delay applies";
}

// Escape with another key at once is what Alt and that key send: one key
// that is no choice, so Alt-0 does not quit and Alt-x is not Escape.
TEST(KeyDecoder, AKeyAtOnceAfterEscapeIsAltAndNoChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Keys keys;
  };
  // Some literals are split in two because a hex escape in C++ takes in every hex digit that
  // follows: "\x1b" joined to "0" would be read as one oversized escape. In the triple Escape, the
  // first two bytes pair up as one key and the third waits for the delay by itself. A character
  // cut short after Escape still counts as the one Alt key, and the byte that cut it short is a
  // key of its own.
  const Case cases[] = {
      {"Alt-x", {"\x1bx"}, {other}},
      {"Alt-0",
       {"\x1b"
        "0"},
       {other}},
      {"Alt-Enter", {"\x1b\r"}, {other}},
      {"Alt-Backspace", {"\x1b\x7f"}, {other}},
      {"the key in the next read, before the delay", {"\x1b", "x"}, {other}},
      {"only the one key", {"\x1bxy"}, {other, 'y'}},
      {"twice", {"\x1bx\x1by"}, {other, other}},
      {"then a cursor key", {"\x1bx\x1b[A"}, {other, other}},
      {"Alt-Escape", {"\x1b\x1b", ""}, {other}},
      {"Alt-Escape, then Escape", {"\x1b\x1b\x1b", ""}, {other, esc}},
      {"with a cursor key", {"\x1b\x1b[A"}, {other}},
      {"with a function key over two reads", {"\x1b\x1b[1", "5~"}, {other}},
      {"with a UTF-8 character", {"\x1b\xc3\xa9"}, {other}},
      {"with a UTF-8 character over two reads",
       {"\x1b\xc3",
        "\xa9"
        "a"},
       {other, 'a'}},
      {"with a character CP437 lacks", {"\x1b\xe2\x82\xac"}, {other}},
      {"with a UTF-8 character cut short",
       {"\x1b\xc3"
        "a"},
       {other, 'a'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.chunks), c.keys) << c.name;
  EXPECT_EQ(decode({"\x1b\xc3"}, true), (Keys{other})) << "cut short by end of input";
  EXPECT_EQ(decode({"\x1b\x1b"}, true), (Keys{other})) << "Alt-Escape at end of input";
  // Without UTF-8 the byte e9 is a complete character, so the Alt key is finished at once.
  EXPECT_EQ(decode({"\x1b\xe9"}, false, false), (Keys{other})) << "with a Latin-1 character";
}

TEST(KeyDecoder, Utf8IsTakenAsCp437OrRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Keys keys;
  };
  // As an example, e2 94 82 carries the bits of U+2502, which is byte 179 in CP437. The smiley and
  // the note do have CP437 pictures, but at 1 and 13, the codes of Ctrl-A and Enter, so they are
  // refused rather than taken as control keys. A malformed sequence such as the overlong slash
  // gives one refusal for all its bytes, and a byte that interrupts a character is still decoded
  // afterwards.
  const Case cases[] = {
      {"e acute", {"\xc3\xa9"}, {0x82}},
      {"capital A ring", {"\xc3\x85"}, {0x8f}},
      {"line and block", {"\xe2\x94\x82\xe2\x96\x88"}, {179, 219}},
      {"sharp s, and beta for it", {"\xc3\x9f\xce\xb2"}, {0xe1, 0xe1}},
      {"no-break space", {"\xc2\xa0"}, {255}},
      {"split over reads", {"\xe2", "\x94", "\x80"}, {196}},
      {"euro sign", {"\xe2\x82\xac"}, {refused}},
      {"emoji", {"\xf0\x9f\x98\x80"}, {refused}},
      {"smiley is not Ctrl-A", {"\xe2\x98\xba"}, {refused}},
      {"note is not Enter", {"\xe2\x99\xaa"}, {refused}},
      {"overlong slash", {"\xe0\x80\xaf"}, {refused}},
      {"surrogate", {"\xed\xa0\x80"}, {refused}},
      {"stray continuation",
       {"\x80"
        "a"},
       {refused, 'a'}},
      {"invalid lead", {"\xff\xc0"}, {refused, refused}},
      {"cut short by a key",
       {"\xc3"
        "a"},
       {refused, 'a'}},
      {"cut short by Escape", {"\xe2\x94\x1b[A"}, {refused, other}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.chunks), c.keys) << c.name;
  EXPECT_EQ(decode({"\xc3"}, true), (Keys{refused})) << "cut short by end of input";
}

TEST(KeyDecoder, WithoutUtf8HighBytesAreLatin1) {
  // e9 and c5 have CP437 counterparts, while a4, the currency sign, has none.
  EXPECT_EQ(decode({"\xe9\xc5\xa4"}, false, false), (Keys{0x82, 0x8f, refused}));
}

// Arbitrary bytes: every key is one the console knows, and the decoder
// always comes back to rest.
TEST(KeyDecoder, AnyBytesGiveOnlyKnownKeys) {
  for (bool utf8 : {true, false}) {
    // Fixed seeds make a failing run repeatable, and each mode gets its own stream of bytes.
    std::mt19937 rng(utf8 ? 7 : 8);
    KeyDecoder d(utf8);
    std::size_t keys = 0;
    for (int i = 0; i < 200000; ++i) {
      // The low three bits choose the kind of byte, the bits from 8 up its value, and those from
      // 20 up decide about the timeout. The UTF-8 leads run from c0 to f7, so some that can never
      // be valid are among them.
      const auto r = rng();
      // Plenty of Escapes, brackets and UTF-8 leads among the noise.
      const uint8_t byte = (r & 7) == 0   ? 0x1b
                           : (r & 7) == 1 ? '['
                           : (r & 7) == 2 ? static_cast<uint8_t>(0xc0 + (r >> 8) % 0x38)
                                          : static_cast<uint8_t>(r >> 8);
      d.feed(byte);
      if ((r >> 20) % 50 == 0) d.timeout();
      while (d.has_key()) {
        const int k = d.take_key();
        // Escape needs no mention here, since its code 27 already lies within 0 to 255.
        ASSERT_TRUE((k >= 0 && k <= 255) || k == key_other || k == key_refused) << k;
        ++keys;
      }
    }
    d.finish();
    while (d.has_key()) d.take_key();
    EXPECT_FALSE(d.escape_pending());
    EXPECT_GT(keys, 0u);
    // A plain key shows that no half-read state is left: after a pending Escape it would come out
    // as key_other, and inside a sequence it would be swallowed.
    d.feed('x');
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(d.take_key(), 'x') << "back at rest after finish";
  }
}

}  // namespace
}  // namespace kastero
