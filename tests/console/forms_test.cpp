// The form conventions: frame and band, field entry, one-key questions.
#include "console/forms.hpp"

#include <gtest/gtest.h>

#include "support/test_console.hpp"

namespace kastero {
namespace {

// Drives the form helpers with scripted keys on a test console, then reads back the screen cells,
// the bell count and the keys left over. Two sample fields carry the entry rules: a name that must
// have 1 to 25 characters and an amount of at least 1. The entry tests pass them to enter_field,
// while the one-key questions are given their text and positions directly. Each table row gets its
// own console, so no screen content or unread key passes from one case to the next.
Field name_like_field() {
  return Field{15,
               10,
               "ENTER NAME OF THE PERSON",
               15,
               10,
               nullptr,
               FieldKind::text,
               31,
               [](const FieldEntry& e) { return !e.text.empty() && e.text.size() <= 25; },
               "\aNAME SHOULD NOT BLANK OR GREATER THAN 25"};
}

Field amount_like_field() {
  return Field{5,
               21,
               "ENTER AMOUNT FOR TRANSACTION",
               5,
               21,
               "AMOUNT :RS.",
               FieldKind::amount,
               11,
               [](const FieldEntry& e) { return e.value >= 1; },
               "\aINVALID DATA ENTERED             "};
}

// The frame's corners are at (2,2) and (79,24), with horizontal rules on rows 4 and 22 inside it.
// The title's colour 130 is 2 with the blink bit 128 added. The last two checks make sure this
// colour does not stay current: later writing must be in 9 on 0.
TEST(FormFrame, FrameRulesHintBandAndTitle) {
  TestConsole tc;
  draw_form_frame(tc.console(), "CLOSE ACCOUNT SCREEN", 30, 130, band_blank);
  const Screen& s = tc.screen();
  EXPECT_EQ(s.at(2, 2).ch, 218);
  EXPECT_EQ(s.at(79, 24).ch, 217);
  EXPECT_EQ(s.at(3, 4).ch, 196);
  EXPECT_EQ(s.at(78, 22).ch, 196);
  EXPECT_EQ(tc.text_at(71, 1, 8), "<0>=EXIT");
  // The band covers the inside of the frame only.
  EXPECT_EQ(s.at(2, 3).ch, 179);
  EXPECT_EQ(s.at(79, 3).ch, 179);
  EXPECT_EQ(s.at(3, 3).bg, 0);
  EXPECT_EQ(s.at(78, 3).bg, 0);
  EXPECT_EQ(tc.text_at(30, 3, 20), "CLOSE ACCOUNT SCREEN");
  EXPECT_EQ(s.at(30, 3).fg, 130);
  EXPECT_EQ(s.text_colour(), 9);
  EXPECT_EQ(s.background(), 0);
}

TEST(FormFrame, TabBandShowsBlankCells) {
  TestConsole tc;
  draw_form_frame(tc.console(), "MODIFY ACCOUNT SCREEN", 30, 137, band_tab);
  // The band starts at column 3 and the title at column 30, so the 27 cells between them, columns
  // 3 to 29, must read as blanks.
  EXPECT_EQ(tc.text_at(3, 3, 27), std::string(27, ' '));
  EXPECT_EQ(tc.text_at(30, 3, 21), "MODIFY ACCOUNT SCREEN");
  EXPECT_EQ(tc.screen().at(2, 3).ch, 179);
}

TEST(EnterField, AcceptsAbandonsOrAsksAgain) {
  struct Case {
    const char* keys;
    bool completes;
    const char* text;
    int messages;  // bells rung by rejected attempts; "#" answers each message
  };
  // A first character of 0 leaves the field, so "0LIVER" gives no entry, while a space before it
  // makes it ordinary text. The last row types 26 letters, is refused once, and succeeds with 25.
  const Case cases[] = {
      {"smith\r", true, "SMITH", 0},
      {"\r#ann\r", true, "ANN", 1},
      {"   \r", true, "   ", 0},
      {"0\r", false, "", 0},
      {"0LIVER\r", false, "", 0},
      {" 0LIVER\r", true, " 0LIVER", 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\r#ABCDEFGHIJKLMNOPQRSTUVWXY\r", true,
       "ABCDEFGHIJKLMNOPQRSTUVWXY", 1},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc.feed(c.keys);
    auto entry = enter_field(tc.console(), name_like_field());
    ASSERT_EQ(entry.has_value(), c.completes) << c.keys;
    if (entry) {
      EXPECT_EQ(entry->text, c.text) << c.keys;
    }
    EXPECT_EQ(tc.screen().bells(), c.messages) << c.keys;
    // An abandoned line is read up to its Enter too. Keys left from "0LIVER" would otherwise
    // answer the next question.
    EXPECT_EQ(tc.keys_left(), 0u) << c.keys;
  }
}

TEST(EnterField, MessageStandsOnThePromptRowUntilAKey) {
  TestConsole tc;
  std::vector<std::string> prompt_rows;
  tc.sink().on_wait = [&](const Screen& s) { prompt_rows.push_back(s.row_text(23)); };
  tc.feed("\r");
  tc.feed("q");  // taken by the message's key wait, never as input
  tc.feed("ok\r");
  auto entry = enter_field(tc.console(), name_like_field());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "OK");
  ASSERT_GE(prompt_rows.size(), 3u);
  // Row text is indexed from 0 and columns from 1, so index 4 is column 5.
  EXPECT_EQ(prompt_rows[0].substr(4, 24), "ENTER NAME OF THE PERSON");
  EXPECT_EQ(prompt_rows[1].substr(4, 40), "NAME SHOULD NOT BLANK OR GREATER THAN 25");
  EXPECT_EQ(prompt_rows[2].substr(4, 24), "ENTER NAME OF THE PERSON");
  // The message has 40 characters and the prompt 24, so 16 characters of the message would remain
  // from index 28 if the row were not blanked first.
  EXPECT_EQ(prompt_rows[2].substr(28, 20), std::string(20, ' '));
}

TEST(EnterField, AmountIsTheWholeLineAsANumberAndZeroFirstLeaves) {
  struct Case {
    const char* keys;
    bool completes;
    float value;
  };
  // The leading 0 is judged before the value: "0.5" leaves the field, whereas ".5" is read as a
  // number, fails the minimum of 1 and is asked again. Spaces around a number are accepted, but
  // trailing letters spoil the whole line.
  const Case cases[] = {
      {"1\r", true, 1.0f},          {".5\r#7\r", true, 7.0f}, {"-100\r#2\r", true, 2.0f},
      {"0.5\r", false, 0},          {"050\r", false, 0},      {"ABC\r#3\r", true, 3.0f},
      {"12.25xyz\r#4\r", true, 4.0f}, {" 12.25 \r", true, 12.25f}, {"1e2\r", true, 100.0f},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc.feed(c.keys);
    auto entry = enter_field(tc.console(), amount_like_field());
    ASSERT_EQ(entry.has_value(), c.completes) << c.keys;
    if (entry) {
      EXPECT_EQ(entry->value, c.value) << c.keys;
    }
  }
}

TEST(EnterField, LabelIsWrittenAtEachAttemptAndTypingFollowsIt) {
  TestConsole tc;
  tc.feed("77\r");
  auto entry = enter_field(tc.console(), amount_like_field());
  ASSERT_TRUE(entry);
  // The label fills 11 columns from column 5, so the first typed digit lands in column 16.
  EXPECT_EQ(tc.text_at(5, 21, 13), "AMOUNT :RS.77");
}

TEST(ConfirmYesNo, AnswersAndRepeats) {
  struct Case {
    const char* keys;
    bool yes;
    std::size_t keys_read;
  };
  const Case cases[] = {
      {"Y", true, 1},  {"y", true, 1},    {"N", false, 1},   {"n", false, 1},
      {"0", false, 1}, {"x\rY", true, 3}, {"q 0", false, 3},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    tc.feed(c.keys);
    // This extra key must still be unread afterwards, which shows that the question stops at the
    // first valid answer.
    tc.feed("!");
    EXPECT_EQ(confirm_yes_no(tc.console(), "CLOSE THIS ACCOUNT(Y/N):", 5, 15, 5, 15), c.yes)
        << c.keys;
    EXPECT_EQ(tc.keys_left(), 1u) << c.keys;
    EXPECT_EQ(tc.screen().bells(), 0);
  }
}

TEST(ConfirmYesNo, KeyIsEchoedAfterThePrompt) {
  TestConsole tc;
  tc.feed("y");
  confirm_yes_no(tc.console(), "DO YOU WANT TO SAVE THE RECORD (Y/N)", 7, 21, 5, 17);
  // The prompt has 36 characters and starts at column 7, so the echo stands at 7 + 36 = 43, in the
  // case it was typed.
  EXPECT_EQ(tc.text_at(43, 21, 1), "y");
}

TEST(AskOneOf, DepositOrWithdrawTakesEitherCase) {
  for (const char* keys : {"d", "D", "xd"}) {
    TestConsole tc;
    tc.feed(keys);
    EXPECT_EQ(ask_one_of(tc.console(), "DEPOSIT OR WITHDRAW (D/W) :", 5, 18, 5, 18, 'D', 'W'),
              std::optional<char>('D'));
  }
  TestConsole tc;
  // A key that is neither choice is passed over, and a lower-case answer comes back as the capital
  // given in the call.
  tc.feed("yw");
  EXPECT_EQ(ask_one_of(tc.console(), "DEPOSIT OR WITHDRAW (D/W) :", 5, 18, 5, 18, 'D', 'W'),
            std::optional<char>('W'));
  tc.feed("0");
  EXPECT_EQ(ask_one_of(tc.console(), "DEPOSIT OR WITHDRAW (D/W) :", 5, 18, 5, 18, 'D', 'W'),
            std::nullopt);
}

}  // namespace
}  // namespace kastero
