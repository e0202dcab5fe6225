// Keys and lines from the scripted keyboard.
#include <gtest/gtest.h>

#include <cmath>

#include "support/test_console.hpp"
#include "text/text_utilities.hpp"

namespace kastero {
namespace {

// Each case starts at column 10 and reads five cells back, so a cell that an edit should have
// emptied must show as blank: after "wrong", 0x15 and "ok", nothing of "ong" may remain.
// Backspaces on an empty line are harmless, and a newline ends the line as a return does, leaving
// "b" out.
TEST(LineInput, EchoesAndEditsAtTheCursor) {
  struct Case {
    const char* keys;
    const char* line;
    const char* shown;  // cells from the start column
  };
  const Case cases[] = {
      {"abc\r", "abc", "abc  "},
      {"abx\bc\r", "abc", "abc  "},
      {"abx\x7f"
       "c\r",
       "abc", "abc  "},
      {"\b\bab\r", "ab", "ab   "},
      {"wrong\x15ok\r", "ok", "ok   "},
      {"\r", "", "     "},
      {"a\nb", "a", "a    "},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc.feed(c.keys);
    tc.console().move_to(10, 5);
    EXPECT_EQ(tc.console().read_line(12), c.line) << c.keys;
    EXPECT_EQ(tc.text_at(10, 5, 5), c.shown) << c.keys;
  }
}

TEST(LineInput, RefusesMoreThanTheBufferHoldsWithTheBell) {
  TestConsole tc;
  // Size 31 leaves room for 30 characters, so of 40 keys the last 10 are refused with one bell
  // each. The return is still accepted on a full line.
  tc.feed(std::string(40, 'N') + "\r");
  tc.console().move_to(15, 10);
  std::string line = tc.console().read_line(31);
  EXPECT_EQ(line, std::string(30, 'N'));
  EXPECT_EQ(tc.screen().bells(), 10);
  // The 30 characters fill columns 15 to 44; a blank at 45 shows that refused keys are not echoed.
  EXPECT_EQ(tc.text_at(45, 10, 1), " ");
}

TEST(LineInput, CursorAndControlKeysAreNotText) {
  TestConsole tc;
  tc.feed_key('a');
  tc.feed_key(key_other);
  tc.feed_key(key_escape);
  tc.feed_key(1);
  tc.feed("b\r");
  EXPECT_EQ(tc.console().read_line(12), "ab");
}

TEST(LineInput, EndOfInputReadsAsZero) {
  TestConsole tc;
  // No return follows, so the input ends in mid-line: the "12" already typed is dropped and the
  // answer is "0". Every later read gives zero as well.
  tc.feed("12");
  EXPECT_EQ(tc.console().read_line(12), "0");
  EXPECT_TRUE(tc.console().ending());
  EXPECT_EQ(tc.console().read_line(12), "0");
  EXPECT_EQ(tc.console().key_with_echo(), '0');
}

TEST(KeyInput, EchoShowsOnlyWhatPrints) {
  TestConsole tc;
  tc.feed("y\r");
  tc.feed_key(key_other);
  tc.console().move_to(49, 19);
  EXPECT_EQ(tc.console().key_with_echo(), 'y');
  // Return and key_other come back to the caller but leave columns 50 and 51 blank.
  EXPECT_EQ(tc.console().key_with_echo(), '\r');
  EXPECT_EQ(tc.console().key_with_echo(), key_other);
  EXPECT_EQ(tc.text_at(49, 19, 3), "y  ");
  EXPECT_EQ(tc.console().key_without_echo(), '0');  // input is over
}

TEST(KeyInput, NothingIsPresentedOnceInputHasEnded) {
  TestConsole tc;
  tc.feed("a");
  tc.console().key_without_echo();
  tc.console().key_without_echo();
  tc.console().key_without_echo();
  // The first call takes "a", the second meets the end, and the third returns without another
  // wait.
  EXPECT_EQ(tc.sink().waits, 2);
}

TEST(TextToInteger, ReadsLeadingDecimalAndSaturates) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Out-of-range values stop at the nearest limit instead of wrapping: 4294967297 would wrap to 1
  // in 32 bits. The lowest value is written as a subtraction because 2147483648 does not fit an
  // int.
  const Case cases[] = {
      {"0", 0},
      {"", 0},
      {"ABC", 0},
      {"0123", 123},
      {"  42x", 42},
      {"-7", -7},
      {"+9", 9},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"4294967297", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(text_to_integer(c.text), c.value) << c.text;
}

TEST(TextToFloating, ReadsDecimalSyntaxOnly) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops where the decimal syntax does, so "1e+" gives 1 and "0x10" gives 0, not 16.
  const Case cases[] = {
      {"500", 500},    {"499.99", 499.99}, {"6e2", 600},    {"750ABC", 750}, {"ABC", 0},
      {"-600", -600},  {".5", 0.5},        {" 12.5", 12.5}, {"1e", 1},       {"1e+", 1},
      {"2.", 2},       {".", 0},           {"", 0},         {"inf", 0},      {"nan", 0},
      {"infinity", 0}, {"0x10", 0},        {"-nan", 0},     {"+.25e1", 2.5}, {"1E-2", 0.01},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(text_to_floating(c.text), c.value) << c.text;
  // The word "inf" reads as 0, yet a decimal too large for a double still becomes infinity.
  EXPECT_TRUE(std::isinf(text_to_floating("1e999")));
}

TEST(UpperCase, OnlyLettersChange) {
  std::string s = "abc xyz-09\xe1";
  upper_case(s);
  EXPECT_EQ(s, "ABC XYZ-09\xe1");
  EXPECT_EQ(upper_case('y'), 'Y');
  EXPECT_EQ(upper_case('0'), '0');
}

}  // namespace
}  // namespace kastero
