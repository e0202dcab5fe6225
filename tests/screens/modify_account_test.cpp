// Changing a holder's name and address: optional fields, the save, and a
// save that fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "book/save_journal.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/fault_steps.hpp"
#include "support/master_records.hpp"
#include "support/records.hpp"
#include "support/screen_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::join;
using testing::master_record;
using testing::read_bytes;

// Filled with 0xA5 behind every NUL, so the bytes a rewrite must keep show.
const Bytes one = master_record(1, "ASHA RAO", "1 HILL ROAD", 500, 0xA5);
const Bytes two = master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 1500.5f, 0xA5);
const Bytes three = master_record(3, "MEENA DAS", "3 FORT LANE", 9000, 0xA5);
const Bytes old_file = join({one, two, three});

// Record two with the texts laid over it as a rewrite does: each text and
// its NUL, the old bytes after it kept.
Bytes two_with(const std::string& name, const std::string& address) {
  Bytes r = two;
  if (!name.empty()) std::memcpy(&r[AccountRecord::name_offset], name.c_str(), name.size() + 1);
  if (!address.empty())
    std::memcpy(&r[AccountRecord::address_offset], address.c_str(), address.size() + 1);
  return r;
}

using ModifyRun = testing::ScreenRun;

ModifyRun run_modify(Book& book, const std::string& keys) {
  return testing::run_screen(book, keys, modify_account_screen);
}

std::string text(const Screen& s, int column, int row, int length) {
  return testing::text_at(s, column, row, length);
}

class ModifyAccount : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_bytes(file("INITIAL.DAT"), old_file); }
  ModifyRun run_modify(const std::string& keys) { return kastero::run_modify(here.book, keys); }
  std::string file(const char* name) const { return here.dir.file(name); }
  void prepare() {
    std::remove(file("KASTERO.JNL").c_str());
    std::remove(file("KASTERO.LOG").c_str());
    std::remove(file("KASTERO.TRM").c_str());  // the mark of the trail removed with it
    testing::write_bytes(file("INITIAL.DAT"), old_file);
  }
  testing::BookFolder here;
  testing::FixedDate date{22, 12, 2026};
};

TEST_F(ModifyAccount, ScreenAsTheOperatorSeesIt) {
  ModifyRun r = run_modify("2\rYvij\r\rY#");
  ASSERT_EQ(r.shown.size(), 10u);  // one wait for each key typed
  EXPECT_EQ(r.keys_left, 0u);

  const Screen& first = r.shown[2];  // at "MODIFY THIS ACCOUNT"
  EXPECT_EQ(text(first, 71, 1, 8), "<0>=EXIT");
  EXPECT_EQ(first.at(2, 2).ch, 218);
  EXPECT_EQ(first.at(40, 4).ch, 196);
  EXPECT_EQ(first.at(40, 22).ch, 196);
  EXPECT_EQ(first.at(2, 3).ch, 179);  // the band stays inside the frame
  EXPECT_EQ(first.at(79, 3).ch, 179);
  EXPECT_EQ(text(first, 3, 3, 27), std::string(27, ' '));
  EXPECT_EQ(text(first, 30, 3, 21), "MODIFY ACCOUNT SCREEN");
  EXPECT_EQ(first.at(30, 3).fg, 137);
  EXPECT_EQ(first.at(30, 3).bg, 0);
  EXPECT_EQ(text(first, 62, 5, 15), "DATE:22/12/2026");
  EXPECT_EQ(first.at(62, 5).fg, 9);
  testing::expect_account_box(first, 2, "VIJAY SINGH", "22 LAKE VIEW", "1500.5");
  EXPECT_EQ(text(first, 5, 13, 25), "MODIFY THIS ACCOUNT(Y/N):");
  EXPECT_EQ(first.cursor_column(), 30);
  EXPECT_EQ(first.cursor_row(), 13);

  const Screen& name = r.shown[3];  // at the name entry
  EXPECT_EQ(text(name, 5, 15, 8), "NAME   :");
  EXPECT_EQ(text(name, 5, 16, 10), "ADDRESS  :");
  EXPECT_EQ(text(name, 5, 23, 41), "ENTER NAME OR PRESS <ENTER> FOR NO CHANGE");
  EXPECT_EQ(name.cursor_column(), 15);
  EXPECT_EQ(name.cursor_row(), 15);

  const Screen& address = r.shown[7];  // at the address entry
  EXPECT_EQ(text(address, 5, 23, 45), "ENTER ADDRESS OR PRESS <ENTER> FOR NO CHANGE ");
  EXPECT_EQ(text(address, 15, 15, 3), "vij");  // shown as typed
  EXPECT_EQ(address.cursor_column(), 15);
  EXPECT_EQ(address.cursor_row(), 16);

  const Screen& save = r.shown[8];
  EXPECT_EQ(text(save, 5, 18, 35), "DO YOU WANT TO SAVE CHANGES  (Y/N):");
  EXPECT_EQ(text(save, 5, 23, 45), std::string(45, ' '));
  EXPECT_EQ(save.cursor_column(), 40);
  EXPECT_EQ(save.bells(), 0);

  const Screen& done = r.shown[9];
  EXPECT_EQ(text(done, 5, 21, 16), "RECORD MODIFIED ");
  EXPECT_EQ(text(done, 5, 23, 28), "PRESS ANY KEY TO CONTINUE...");
  EXPECT_EQ(done.bells(), 1);
}

TEST_F(ModifyAccount, AnEmptyEntryKeepsTheStoredText) {
  struct Case {
    const char* name;
    const char* address;
    Bytes after;
  };
  const Case cases[] = {
      {"VIJ", "", two_with("VIJ", "")},
      {"", "9 NEW ROAD", two_with("", "9 NEW ROAD")},
      {"VIJAYA SINGHANIA", "9 NEW ROAD, OLD TOWN",
       two_with("VIJAYA SINGHANIA", "9 NEW ROAD, OLD TOWN")},
      {"vij k", "9 new road", two_with("VIJ K", "9 NEW ROAD")},
  };
  for (const Case& c : cases) {
    SetUp();
    ModifyRun r = run_modify(std::string("2\rY") + c.name + "\r" + c.address + "\rY#");
    EXPECT_EQ(r.keys_left, 0u) << c.name << "/" << c.address;
    // Only record two changes; its balance and the bytes after each new NUL
    // stay as they were.
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), join({one, c.after, three}))
        << c.name << "/" << c.address;
  }
  // The shorter name: the old tail is still behind the NUL, unread.
  const Bytes master = read_bytes(file("INITIAL.DAT"));
  EXPECT_EQ(std::string(master.begin() + 104, master.begin() + 116),
            std::string("VIJ K\0SINGH\0", 12));
  EXPECT_EQ(testing::name_of(here.folder, 2), "VIJ K");
  EXPECT_EQ(testing::balance_of(here.folder, 2), 1500.5f);
}

TEST_F(ModifyAccount, BothEntriesEmptyLeaveAtOnce) {
  ModifyRun r = run_modify("2\rY\r\rY#");
  // No save question and no message: the last two keys are not taken.
  EXPECT_EQ(r.keys_left, 2u);
  EXPECT_EQ(text(r.shown.back(), 5, 18, 11), std::string(11, ' '));
  EXPECT_EQ(read_bytes(file("INITIAL.DAT")), old_file);
}

TEST_F(ModifyAccount, LengthLimits) {
  const std::string n25(25, 'N'), n26(26, 'N'), a55(55, 'A'), a56(56, 'A'), a70(70, 'A');
  struct Case {
    std::string keys;     // after "2\rY"; each rejection answered by '#'
    const char* message;  // of the rejection, or nullptr
    Bytes after;
  };
  const Case cases[] = {
      {n25 + "\r\rY#", nullptr, two_with(n25, "")},
      {n26 + "\r#VIJ\r\rY#", "NAME SHOULD NOT GREATER THAN 25", two_with("VIJ", "")},
      {"\r" + a55 + "\rY#", nullptr, two_with("", a55)},
      // The name already accepted stays accepted while the address is asked again.
      {"VIJ\r" + a56 + "\r#\rY#", "SHOULD NOT BLANK OR GREATER THAN 55", two_with("VIJ", "")},
      // Longer than the buffer: cut at its size, then refused as too long.
      {"VIJ\r" + a70 + "\r#\rY#", "SHOULD NOT BLANK OR GREATER THAN 55", two_with("VIJ", "")},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string message_row;
    {
      TestConsole tc;
      // Row 23 holds a prompt, is blank, or ends with the closing pause;
      // anything else there is a message.
      tc.sink().on_wait = [&](const Screen& s) {
        const std::string row = s.row_text(23).substr(4, 5);
        if (message_row.empty() && row != "ENTER" && row != "PRESS" && row != "     ")
          message_row = s.row_text(23);
      };
      tc.feed("2\rY" + c.keys);
      modify_account_screen(tc.console(), here.book);
      EXPECT_EQ(tc.keys_left(), 0u) << c.keys;
    }
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), join({one, c.after, three})) << c.keys;
    if (c.message) {
      EXPECT_EQ(message_row.substr(4, std::strlen(c.message)), c.message) << c.keys;
    } else {
      EXPECT_EQ(message_row, "") << c.keys;
    }
  }
}

TEST_F(ModifyAccount, EveryWayOutLeavesTheFileAsItWas) {
  // Each leaves without a message or a key wait: the '#' after it stays.
  for (const char* keys : {"0\r", "\r", "2\rN", "2\r0", "2\rxqY0ABC\r", "2\rYVIJ\r0X\r",
                           "2\rYVIJ\r\rN", "2\rYVIJ\r\r0", "2\rY\r9 NEW\r\r0"}) {
    ModifyRun r = run_modify(std::string(keys) + "#");
    EXPECT_EQ(r.keys_left, 1u) << keys;
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), old_file) << keys;
    EXPECT_FALSE(testing::file_exists(file("temp.dat"))) << keys;
  }
}

TEST_F(ModifyAccount, QuestionsRepeatOnOtherKeys) {
  ModifyRun r = run_modify("2\rx\rYVIJ\r\rq \rY#");
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(read_bytes(file("INITIAL.DAT")), join({one, two_with("VIJ", ""), three}));
}

// What the screen said last: its closing message, or what the account-number
// prompt said (not found, or the master file not read).
std::string last_words(const ModifyRun& r) {
  const Screen& s = r.shown.back();
  if (text(s, 5, 5, 17) == "ACCOUNT NOT FOUND") return "ACCOUNT NOT FOUND";
  if (text(s, 5, 5, 28) == "FILE ERROR: ACCOUNT NOT READ") return "FILE ERROR: ACCOUNT NOT READ";
  std::string said = text(s, 5, 21, 40);
  return said.substr(0, said.find_last_not_of(' ') + 1);
}

const Bytes modified = join({one, two_with("VIJ", "9 NEW ROAD"), three});

bool modify_and_tell(const Folder& folder) {
  FolderBook book(folder);
  return last_words(run_modify(book, "2\rYVIJ\r9 NEW ROAD\rY#")) == "RECORD MODIFIED";
}

TEST_F(ModifyAccount, AFailingStepIsToldAndChangesNothing) {
  struct Fault {
    const char* what;
    int error;
    bool sticky;
  };
  const Fault faults[] = {{"one error", EIO, false}, {"full disk from there on", ENOSPC, true}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    std::string said;
    int told = 0;
    testing::for_each_failing_step(
        here.dir, [&] { prepare(); },
        [&](const Folder& folder) {
          FolderBook book(folder);
          said = last_words(kastero::run_modify(book, "2\rYVIJ\r9 NEW ROAD\rY#"));
          return said == "RECORD MODIFIED";
        },
        [&](const testing::FailedStep& step) {
          const Bytes now = read_bytes(file("INITIAL.DAT"));
          if (said.starts_with("FILE ERROR: SAVE NOT FINISHED")) {
            // Only a disk that refused even to take the change back leaves
            // it standing; the next start finishes it.
            EXPECT_TRUE(f.sticky);
            EXPECT_TRUE(recover_interrupted_save(here.folder));
            EXPECT_EQ(read_bytes(file("INITIAL.DAT")), modified);
            return;
          }
          if (step.result) {
            EXPECT_EQ(now, modified);
          } else {
            // Either the account could not be read before anything was
            // asked, or the save failed and says so.
            EXPECT_TRUE(said == "FILE ERROR: ACCOUNT NOT READ" ||
                        said == "FILE ERROR: RECORD NOT MODIFIED")
                << said;
            told += said == "FILE ERROR: RECORD NOT MODIFIED";
            // One error is put right by the screen itself; a disk that
            // refuses every later write leaves that to the next start.
            if (!f.sticky) {
              EXPECT_EQ(now, old_file);
            }
          }
          EXPECT_TRUE(recover_interrupted_save(here.folder));
          const Bytes next_start = read_bytes(file("INITIAL.DAT"));
          EXPECT_TRUE(next_start == old_file || (step.result && next_start == modified));
        },
        f.error, f.sticky);
    EXPECT_GT(told, 0);
  }
}

TEST_F(ModifyAccount, StoppedAtAnyStepTheNextStartLeavesTheOldRecordOrTheNew) {
  testing::for_each_stopping_step(
      here.dir, [&] { prepare(); }, modify_and_tell,
      [&](long) {
        EXPECT_TRUE(recover_interrupted_save(here.folder));
        const Bytes master = read_bytes(file("INITIAL.DAT"));
        EXPECT_TRUE(master == old_file || master == modified) << master.size();
      });
}

}  // namespace
}  // namespace kastero
