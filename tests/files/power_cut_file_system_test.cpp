/*
 * Checks the model of a disk that loses power, then uses it to check the program's own writes to
 * the master file. The model holds two states, what the program sees (`get`) and what a restart
 * would find (`durable`), and the tests move changes from one to the other by syncing files and
 * the folder. The first tests drive it by hand, mostly through a small wrapper that fails the test
 * when a step is refused. The last two run a change once without a cut to count its operations,
 * then again on a fresh model with the power cut at each of them in turn. `restart` has to come
 * before the file is looked at, as it drops what never reached the disk.
 */
#include "support/power_cut_file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/folder.hpp"
#include "files/fragments.hpp"
#include "master/master_file.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/master_records.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using Bytes = PowerCutFileSystem::Bytes;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A missing file stays `nullopt` and an empty one becomes "", so the comparisons tell a name that
// was lost from a file that lost its bytes.
std::optional<std::string> text(const std::optional<Bytes>& b) {
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

// Spelled out as a type so that a call of `save` says which it means, where a bare true or false
// would not.
enum class Sync { no, yes };

// The model driven a step at a time; a step that does not go through fails
// the test, so a case states only what it does.
class Steps {
 public:
  // Keeps a reference only, so the model must outlive this object. It may be restarted meanwhile:
  // the same `Steps` then drives it on.
  explicit Steps(PowerCutFileSystem& fs) : fs_(fs) {}

  // A failed open is recorded but does not stop the case: the negative handle is returned and the
  // steps that use it run on.
  int open(const char* name, OpenMode mode) {
    const int h = fs_.open(name, mode);
    EXPECT_GE(h, 0) << "open " << name;
    return h;
  }
  void write(int h, std::string_view data) { EXPECT_TRUE(fs_.write(h, data.data(), data.size())); }
  void seek(int h, std::uint64_t offset) { EXPECT_TRUE(fs_.seek(h, offset)); }
  void truncate(int h, std::uint64_t length) { EXPECT_TRUE(fs_.truncate(h, length)); }
  void sync(int h) { EXPECT_TRUE(fs_.sync(h)); }
  void close(int h) { EXPECT_TRUE(fs_.close(h)); }
  void rename(const char* from, const char* to) { EXPECT_TRUE(fs_.rename(from, to)); }
  // The program's own call, which opens "." as the folder.
  void sync_folder() { EXPECT_TRUE(Folder(fs_, "").sync()); }
  // `Sync::yes` syncs the bytes and not the folder. A file that this creates is therefore still
  // without a name on the disk, and a restart loses it unless `sync_folder` follows.
  void save(const char* name, OpenMode mode, std::string_view data, Sync synced) {
    const int h = open(name, mode);
    write(h, data);
    if (synced == Sync::yes) sync(h);
    close(h);
  }
  // The result is cut to what was read, so a short read shows as a shorter string and the end of
  // the file as "". A failed read also gives "", but fails the test first.
  std::string read(int h, std::size_t size) {
    std::string got(size, '\0');
    const std::ptrdiff_t n = fs_.read(h, got.data(), size);
    EXPECT_GE(n, 0);
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return got;
  }

 private:
  PowerCutFileSystem& fs_;
};

constexpr auto no_file = std::nullopt;

// Each case starts from a file F that holds "old" on the disk. The table covers the two things
// that are synced apart from each other: a file's bytes, by a sync of the file, and the names, by
// a sync of the folder.
TEST(PowerCutFileSystem, ACutKeepsWhatWasSyncedAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(Steps&)> run;
    const char* name;                  // the file looked at
    std::optional<std::string> now;    // what the program sees before the cut
    std::optional<std::string> after;  // what the restart finds
  };
  const Case cases[] = {
      {"written, not synced", [](Steps& s) { s.save("F", OpenMode::rewrite, "new", Sync::no); },
       "F", "new", "old"},
      {"written and synced", [](Steps& s) { s.save("F", OpenMode::rewrite, "new", Sync::yes); },
       "F", "new", "new"},
      {"written in place, not synced",
       [](Steps& s) {
         // The write starts at offset 1 and covers "ld", so "old" reads "oXY" until the cut takes
         // it back.
         const int h = s.open("F", OpenMode::update);
         s.seek(h, 1);
         s.write(h, "XY");
         s.close(h);
       },
       "F", "oXY", "old"},
      {"appended after a sync",
       [](Steps& s) {
         // The sync stands between the two writes, so "+1" is on the disk and "+2" is not: a sync
         // covers what was written before it and nothing later.
         const int h = s.open("F", OpenMode::append);
         s.write(h, "+1");
         s.sync(h);
         s.write(h, "+2");
         s.close(h);
       },
       "F", "old+1+2", "old+1"},
      {"synced through another handle on the file",
       [](Steps& s) {
         // The sync goes through `r`, which wrote nothing and is open for reading only. It still
         // saves what `w` wrote, since a sync belongs to the file and not to the handle.
         const int w = s.open("F", OpenMode::update);
         const int r = s.open("F", OpenMode::read);
         s.write(w, "new");
         s.sync(r);
         s.close(w);
         s.close(r);
       },
       "F", "new", "new"},
      {"cut short, not synced",
       [](Steps& s) {
         const int h = s.open("F", OpenMode::update);
         s.truncate(h, 1);
         s.close(h);
       },
       "F", "o", "old"},
      {"cut short and synced",
       [](Steps& s) {
         const int h = s.open("F", OpenMode::update);
         s.truncate(h, 1);
         s.sync(h);
         s.close(h);
       },
       "F", "o", "o"},
      {"created and synced, folder not synced",
       [](Steps& s) { s.save("N", OpenMode::append, "new", Sync::yes); }, "N", "new", no_file},
      {"created and written, folder synced, data not synced",
       [](Steps& s) {
         // The opposite of the case before: the name reaches the disk and the bytes do not. The
         // restart finds an empty N, "", and not a missing one.
         const int h = s.open("N", OpenMode::rewrite);
         s.write(h, "new");
         s.sync_folder();
         s.close(h);
       },
       "N", "new", ""},
      {"created, data and folder synced",
       [](Steps& s) {
         s.save("N", OpenMode::rewrite, "new", Sync::yes);
         s.sync_folder();
       },
       "N", "new", "new"},
      {"renamed over, folder not synced",
       [](Steps& s) {
         // Syncing N saves its bytes, but the rename is a change of the folder. Without a folder
         // sync the disk's F is still the replaced file, hence "old".
         s.save("N", OpenMode::rewrite, "new", Sync::yes);
         s.rename("N", "F");
       },
       "F", "new", "old"},
      {"renamed over, folder synced",
       [](Steps& s) {
         s.save("N", OpenMode::rewrite, "new", Sync::yes);
         s.rename("N", "F");
         s.sync_folder();
       },
       "F", "new", "new"},
      {"renamed away, folder not synced", [](Steps& s) { s.rename("F", "G"); }, "F", no_file,
       "old"},
      {"renamed away, folder synced",
       [](Steps& s) {
         s.rename("F", "G");
         s.sync_folder();
       },
       "G", "old", "old"},
      // The replaced file is named on the disk until the folder is synced,
      // so what is synced into it through an old handle is what comes back.
      {"renamed over, then the old file written and synced",
       [](Steps& s) {
         // Opened before the rename, so this handle stays with the replaced file. It begins at
         // offset 0 and "zzz" covers all of "old". The program sees "new" under F, while the
         // disk's F is still the replaced file and now holds "zzz".
         const int old = s.open("F", OpenMode::update);
         s.save("N", OpenMode::rewrite, "new", Sync::yes);
         s.rename("N", "F");
         s.write(old, "zzz");
         s.sync(old);
         s.close(old);
       },
       "F", "new", "zzz"},
  };
  // A new model for each case, so no unsynced change or open handle carries over into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PowerCutFileSystem fs;
    fs.put("F", bytes("old"));
    Steps steps(fs);
    c.run(steps);
    EXPECT_EQ(text(fs.get(c.name)), c.now);
    // Looked at before the cut as well as after it: `durable` has to foretell what the restart
    // then finds, since later tests rely on it without cutting the power.
    EXPECT_EQ(text(fs.durable(c.name)), c.after);
    // 0 cuts the power at once, without waiting for a further operation.
    fs.cut_power(0);
    fs.restart();
    EXPECT_EQ(text(fs.get(c.name)), c.after);
    EXPECT_EQ(text(fs.durable(c.name)), c.after);
  }
}

TEST(PowerCutFileSystem, OpenModesActAsThePosixOnes) {
  struct Case {
    OpenMode mode;
    bool creates;                   // opens a missing file, making it empty
    std::optional<std::string> is;  // "old" after seek(1) and a write of "XY"
  };
  // For `rewrite` the open empties the file, and the write at offset 1 leaves a gap of one byte
  // that reads as zero. The expected string gives its length, 3, because a plain literal would end
  // at that leading zero.
  const Case cases[] = {
      {OpenMode::read, false, std::nullopt},              // the write is refused
      {OpenMode::append, true, "oldXY"},                  // at the end, seek or not
      {OpenMode::update, false, "oXY"},                   // where seek puts it
      {OpenMode::rewrite, true, std::string("\0XY", 3)},  // cut, then past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    PowerCutFileSystem fs;
    // Tried before F is put in, so the model is empty and only the mode decides whether M comes
    // into being.
    const int missing = fs.open("M", c.mode);
    EXPECT_EQ(missing >= 0, c.creates);
    EXPECT_EQ(fs.get("M").has_value(), c.creates);
    if (!c.creates) {
      EXPECT_EQ(missing, no_such_file);
    }

    fs.put("F", bytes("old"));
    const int h = fs.open("F", c.mode);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(fs.seek(h, 1));
    // Cleared first, so that an `EBADF` found below was set by this write and is not left from the
    // failed open above.
    errno = 0;
    EXPECT_EQ(fs.write(h, "XY", 2), c.is.has_value());
    if (!c.is) {
      EXPECT_EQ(errno, EBADF);
    }
    // A refused write must leave the file as it was, so the read mode falls back to "old" here and
    // to its 3 bytes in the size below.
    EXPECT_EQ(text(fs.get("F")), c.is.value_or("old"));
    EXPECT_EQ(fs.size(h), static_cast<std::int64_t>(c.is.value_or("old").size()));
  }

  // The folder itself is "." and serves sync and locks only.
  PowerCutFileSystem fs;
  fs.put("F", bytes("old"));
  // The two failures are told apart: F exists but is not a folder, which is `open_failed`, while M
  // does not exist at all, which is `no_such_file`.
  EXPECT_EQ(fs.open("F", OpenMode::directory), open_failed);
  EXPECT_EQ(fs.open("M", OpenMode::directory), no_such_file);
  EXPECT_EQ(fs.open(".", OpenMode::read), open_failed);
  EXPECT_EQ(fs.open("sub/F", OpenMode::append), no_such_file) << "there are no subfolders";
  const int folder = fs.open(".", OpenMode::directory);
  ASSERT_GE(folder, 0);
  char c = 0;
  // Reading, writing and sizing are refused on the folder's handle, though the handle itself is
  // valid, as the locks and the sync after them show.
  EXPECT_LT(fs.read(folder, &c, 1), 0);
  EXPECT_FALSE(fs.write(folder, &c, 1));
  EXPECT_LT(fs.size(folder), 0);
  EXPECT_TRUE(fs.lock(folder));
  EXPECT_TRUE(fs.wait_lock(folder, LockMode::shared));
  EXPECT_TRUE(fs.sync(folder));
  EXPECT_TRUE(fs.close(folder));
  EXPECT_FALSE(fs.close(folder)) << "a handle closes once";
  EXPECT_EQ(fs.open_handles(), 0u);
}

TEST(PowerCutFileSystem, HandlesKeepTheirFileAcrossARename) {
  PowerCutFileSystem fs;
  fs.put("F", bytes("old"));
  fs.put("N", bytes("new"));
  Steps s(fs);
  // Opened before N is renamed over F, so its reads go on in the replaced file, from its own
  // position: "ol", then "d", then nothing. A handle opened after the rename sees "new".
  const int reader = s.open("F", OpenMode::read);
  s.rename("N", "F");
  EXPECT_EQ(s.read(reader, 2), "ol");
  EXPECT_EQ(s.read(reader, 10), "d");
  EXPECT_EQ(s.read(reader, 10), "") << "0 at the end";
  const int fresh = s.open("F", OpenMode::read);
  EXPECT_EQ(s.read(fresh, 10), "new");

  // Here the file itself is renamed while open. The append follows it to G and does not bring the
  // name F back.
  const int writer = s.open("F", OpenMode::append);
  s.rename("F", "G");
  s.write(writer, "+");
  EXPECT_EQ(text(fs.get("G")), "new+");
  EXPECT_EQ(fs.get("F"), std::nullopt);
  EXPECT_EQ(fs.get("N"), std::nullopt);
  for (int h : {reader, fresh, writer}) s.close(h);
}

TEST(PowerCutFileSystem, EveryOperationFailsFromTheCutOnAndChangesNothing) {
  PowerCutFileSystem fs;
  fs.put("F", bytes("old"));
  const int writer = fs.open("F", OpenMode::update);
  const int reader = fs.open("F", OpenMode::read);
  const int folder = fs.open(".", OpenMode::directory);
  ASSERT_TRUE(writer >= 0 && reader >= 0 && folder >= 0);
  // The count starts at this call and names the operation that fails: the first one from here goes
  // through, the second is the cut.
  fs.cut_power(2);
  ASSERT_TRUE(fs.write(writer, "new", 3)) << "the one before the cut goes through";
  EXPECT_FALSE(fs.powered_off());

  char buffer[8];
  // The first entry meets the cut and the rest run after it. `close` stands last because it gives
  // up `writer`, which the size, truncate and sync steps still need as an open handle.
  const std::pair<const char*, std::function<bool()>> after_cut[] = {
      {"write", [&] { return fs.write(writer, "zzz", 3); }},
      {"open", [&] { return fs.open("F", OpenMode::read) >= 0; }},
      {"create", [&] { return fs.open("N", OpenMode::append) >= 0; }},
      {"read", [&] { return fs.read(reader, buffer, sizeof buffer) >= 0; }},
      {"seek", [&] { return fs.seek(reader, 1); }},
      {"size", [&] { return fs.size(writer) >= 0; }},
      {"truncate", [&] { return fs.truncate(writer, 0); }},
      {"sync", [&] { return fs.sync(writer); }},
      {"sync folder", [&] { return fs.sync(folder); }},
      {"rename", [&] { return fs.rename("F", "G"); }},
      {"lock", [&] { return fs.lock(folder); }},
      {"wait_lock", [&] { return fs.wait_lock(folder, LockMode::exclusive); }},
      {"close", [&] { return fs.close(writer); }},
  };
  for (const auto& [what, run] : after_cut) {
    SCOPED_TRACE(what);
    // Cleared for each step, so that every one has to set `EIO` itself.
    errno = 0;
    EXPECT_FALSE(run());
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_TRUE(fs.powered_off());
  // Refused operations count too: three opens and the write that went through make 4, and the 13
  // steps above bring it to 17. Calls such as `put` and `get` are not operations.
  EXPECT_EQ(fs.operations(), 4 + static_cast<long>(std::size(after_cut)));
  EXPECT_EQ(text(fs.get("F")), "new");
  EXPECT_EQ(fs.get("N"), std::nullopt);
  EXPECT_EQ(fs.get("G"), std::nullopt);
  // The write before the cut succeeded but was never synced, so the program's view and the disk
  // differ here.
  EXPECT_EQ(text(fs.durable("F")), "old");
  // Without power a close still lets go of its handle, so a test can see
  // that the failure paths close what they opened.
  EXPECT_EQ(fs.open_handles(), 2u);

  PowerCutFileSystem at_once;
  at_once.cut_power(0);
  EXPECT_TRUE(at_once.powered_off());
  EXPECT_EQ(at_once.open("F", OpenMode::append), open_failed);
}

TEST(PowerCutFileSystem, RestartComesBackWithTheDiskAndNoHandles) {
  PowerCutFileSystem fs;
  fs.put("F", bytes("old"));
  Steps s(fs);
  const int stale = s.open("F", OpenMode::update);
  s.write(stale, "new");
  // The bytes are synced but the folder is not, so N is gone after the restart in spite of its
  // sync.
  s.save("N", OpenMode::rewrite, "unnamed", Sync::yes);
  // 1 makes the very next operation the cut, so the open of G fails and creates nothing.
  fs.cut_power(1);
  EXPECT_EQ(fs.open("G", OpenMode::append), open_failed);
  fs.restart();

  EXPECT_FALSE(fs.powered_off());
  EXPECT_EQ(fs.operations(), 0);
  EXPECT_EQ(fs.open_handles(), 0u);
  EXPECT_EQ(text(fs.get("F")), "old");
  EXPECT_EQ(fs.get("N"), std::nullopt);
  EXPECT_EQ(fs.get("G"), std::nullopt);

  // A handle from before the restart does not reach a file opened after it.
  const int fresh = s.open("F", OpenMode::update);
  errno = 0;
  // `stale` had been opened for update, so the refusal comes from the restart and not from the
  // mode. Had its number been given out again, this write would land in the file behind `fresh`.
  EXPECT_FALSE(fs.write(stale, "zzz", 3));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(text(fs.get("F")), "old");
  // The open and the refused write: the count began again at the restart.
  EXPECT_EQ(fs.operations(), 2);

  // A cut still to come is called off by a restart.
  fs.cut_power(3);
  fs.restart();
  const int again = s.open("F", OpenMode::update);
  // Five writes after the open go well past the third operation, where the cut would have come had
  // it survived the restart.
  for (int i = 0; i < 5; ++i) s.write(again, "x");
  EXPECT_FALSE(fs.powered_off());
  // Handle numbers are not used afresh after a restart, which is what keeps an old one from
  // reaching a newer file.
  EXPECT_NE(again, fresh);
}

// A disk may write out some unsynced changes and not others: a restart keeps
// those it is told to, each file whole and the folder's names together.
TEST(PowerCutFileSystem, ARestartCanKeepAnyOfTheUnsyncedChanges) {
  // Leaves three changes unsynced and C untouched. C has to read "c0" whichever changes are kept,
  // which also shows that `put` places a file on the disk and not just in memory.
  auto prepared = [](PowerCutFileSystem& fs) {
    fs.put("A", bytes("a0"));
    fs.put("B", bytes("b0"));
    fs.put("C", bytes("c0"));
    Steps s(fs);
    const int a = s.open("A", OpenMode::update);
    s.write(a, "a1");
    s.sync(a);
    s.write(a, "a2");  // synced "a1", now "a1a2"
    s.close(a);
    s.save("B", OpenMode::append, "b1", Sync::no);
    s.save("N", OpenMode::rewrite, "n1", Sync::yes);  // named only in memory
  };
  struct Case {
    // One bit for each unsynced change, the lowest for the first. 0b010 keeps B alone: A falls
    // back to its synced "a1", B reads "b0b1", and N has no name.
    std::uint32_t reached_disk;
    std::optional<std::string> a, b, n;
  };
  // Unsynced, in order: A, B, then the folder (N's name); N's bytes are synced.
  const Case cases[] = {
      {0b000, "a1", "b0", no_file}, {0b001, "a1a2", "b0", no_file}, {0b010, "a1", "b0b1", no_file},
      {0b100, "a1", "b0", "n1"},    {0b111, "a1a2", "b0b1", "n1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kept " + std::to_string(c.reached_disk));
    PowerCutFileSystem fs;
    prepared(fs);
    // N adds one change and not two, since its bytes are synced and only its name waits for the
    // folder.
    EXPECT_EQ(fs.unsynced(), 3);
    fs.restart(c.reached_disk);
    EXPECT_EQ(text(fs.get("A")), c.a);
    EXPECT_EQ(text(fs.get("B")), c.b);
    EXPECT_EQ(text(fs.get("C")), "c0");
    EXPECT_EQ(text(fs.get("N")), c.n);
    EXPECT_EQ(fs.unsynced(), 0);
  }

  // A file taken off is gone from the disk too.
  PowerCutFileSystem fs;
  prepared(fs);
  // Not one of the changes that wait for a sync: the file leaves both states, so C does not return
  // at the restart.
  fs.remove("C");
  fs.restart(0b111);
  EXPECT_EQ(fs.get("C"), std::nullopt);
}

TEST(PowerCutFileSystem, AFullDiskRefusesOnlyWhatWouldGrowAFile) {
  PowerCutFileSystem fs;
  fs.put("F", bytes("abcdef"));
  Steps s(fs);
  const int h = s.open("F", OpenMode::update);
  fs.fill_up(1);
  // Offsets 2 and 3 of "abcdef" are overwritten, which leaves "abXYef" and the position at 4.
  // Three more bytes would end at 7 in a file of 6, so that write is refused although its first
  // two bytes would fit.
  s.seek(h, 2);
  s.write(h, "XY");  // in place
  errno = 0;
  EXPECT_FALSE(fs.write(h, "ZZZ", 3));  // two bytes past the end
  EXPECT_EQ(errno, ENOSPC);
  errno = 0;
  EXPECT_FALSE(fs.truncate(h, 7));
  EXPECT_EQ(errno, ENOSPC);
  // Shortening needs no room and still works: "abXYef" cut to 3 is "abX".
  s.truncate(h, 3);
  EXPECT_EQ(text(fs.get("F")), "abX");
  // Creating a file succeeds on the full disk, and only its first byte is refused, so an empty N
  // is left behind.
  const int made = s.open("N", OpenMode::rewrite);
  EXPECT_FALSE(fs.write(made, "n", 1));
  EXPECT_EQ(text(fs.get("N")), "");

  fs.restart();  // the disk has room again
  s.save("N", OpenMode::append, "n", Sync::yes);
  EXPECT_EQ(text(fs.get("N")), "n");
}

// The program's append, cut at each of its operations: after the restart
// the file holds its old records, or those and the new one whole, and a
// yes from the append means the latter.
TEST(PowerCutFileSystem, AnAppendedAccountIsOnDiskWholeOrNotAtAll) {
  const Bytes one = testing::master_record(1, "A", "B", 500);
  const Bytes two = testing::master_record(2, "C", "D", 700);
  const Bytes three = testing::master_record(3, "E", "F", 900);
  auto append = [](const Folder& f) {
    return append_master_record(f, make_account(2, "C", "D", 700));
  };
  // The empty case puts no file in at all, so the append has to create it and its name must reach
  // the disk as well as its bytes.
  for (const Bytes& before : {Bytes{}, one}) {
    SCOPED_TRACE(before.empty() ? "no file yet" : "one record");
    auto prepare = [&](PowerCutFileSystem& fs) {
      if (!before.empty()) fs.put(master_file_name, before);
    };
    const Bytes after = testing::join({before, two});

    long steps = 0;
    {
      PowerCutFileSystem fs;
      prepare(fs);
      ASSERT_TRUE(append(Folder(fs, "")));
      // The clean run tells how many operations the append takes, and so where the cuts below have
      // to fall. Nothing but the append may run on this model before the count is read.
      steps = fs.operations();
      // No restart and no further sync lie between the answer and this look, so the append itself
      // must have synced the record and, for a new file, the folder.
      EXPECT_EQ(fs.durable(master_file_name), after) << "on the disk before it answers";
    }
    for (long step = 1; step <= steps; ++step) {
      SCOPED_TRACE("cut at operation " + std::to_string(step) + " of " + std::to_string(steps));
      PowerCutFileSystem fs;
      prepare(fs);
      const Folder folder(fs, "");
      fs.cut_power(step);
      const bool answer = append(folder);
      // Guards the loop itself: an append that used fewer operations than the clean run would
      // never meet its cut, and the checks below would pass without testing anything.
      EXPECT_TRUE(fs.powered_off()) << "the append took another road than the clean run";
      // Checked before the restart, which drops the handles anyway and would hide one that a
      // failure path left open.
      EXPECT_EQ(fs.open_handles(), 0u);
      fs.restart();
      const std::optional<Bytes> left = fs.get(master_file_name);
      if (answer) {
        EXPECT_EQ(left, after);
      } else {
        // With no file before, both a missing file and an empty one count as unchanged.
        const Bytes found = left.value_or(Bytes{});
        EXPECT_TRUE(found == before || found == after) << found.size() << " bytes";
      }
      // Whatever the cut left, the next account goes in whole.
      ASSERT_TRUE(append_master_record(folder, make_account(3, "E", "F", 900)));
      EXPECT_EQ(last_account_number(folder), 3);
      // Compared with what the cut left and not with a fixed content, as account 2 may or may not
      // be there. Any torn bytes between the old records and the new one would show here.
      EXPECT_EQ(fs.durable(master_file_name), testing::join({left.value_or(Bytes{}), three}));
    }
  }
}

TEST(PowerCutFileSystem, EveryFileOperationIsOnDiskWholeOrNotAtAll) {
  const Bytes one = testing::master_record(1, "A", "B", 500);
  const Bytes two = testing::master_record(2, "C", "D", 700);
  const Bytes torn = {'T', 'O', 'R', 'N'};
  const Bytes two_richer = testing::master_record(2, "C", "D", 9000);
  struct Case {
    const char* what;
    Bytes before, after;
    std::function<bool(const Folder&)> change;
  };
  const Case cases[] = {
      {"append over a fragment", testing::join({one, torn}), testing::join({one, two}),
       [](const Folder& f) { return append_master_record(f, make_account(2, "C", "D", 700)); }},
      {"rewrite in place", testing::join({one, two}), testing::join({one, two_richer}),
       [&](const Folder& f) {
         // The arguments are the position counted from 1, the new record, and the record as it
         // stood before. Position and account number are both 2 here only because the file holds
         // accounts 1 and 2 in order.
         return rewrite_master_record(f, 2, make_account(2, "C", "D", 9000),
                                      make_account(2, "C", "D", 700));
       }},
      {"removal", testing::join({one, two}), one,
       [](const Folder& f) { return remove_master_records(f, 2); }},
      {"removal over a fragment", testing::join({one, two, torn}), one,
       [](const Folder& f) { return remove_master_records(f, 2); }},
  };
  // The same method as for the append: a clean run for the count and the durable result, then one
  // run per cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long steps = 0;
    {
      PowerCutFileSystem fs;
      fs.put(master_file_name, c.before);
      ASSERT_TRUE(c.change(Folder(fs, "")));
      steps = fs.operations();
      EXPECT_EQ(fs.durable(master_file_name), c.after) << "on the disk before it answers";
    }
    for (long step = 1; step <= steps; ++step) {
      SCOPED_TRACE("cut at operation " + std::to_string(step) + " of " + std::to_string(steps));
      PowerCutFileSystem fs;
      fs.put(master_file_name, c.before);
      fs.cut_power(step);
      const bool answer = c.change(Folder(fs, ""));
      fs.restart();
      // Read directly after the restart, with no call of the program in between, so the master
      // file has to be whole without a repair by a later operation.
      const Bytes left = fs.get(master_file_name).value_or(Bytes{});
      EXPECT_TRUE(left == c.before || left == c.after) << left.size() << " bytes";
      if (answer) {
        EXPECT_EQ(left, c.after);
      }
      // A fragment gone from its file is in the side file, on the disk.
      const bool fragment_cut = c.before.size() % 100 != 0 && left.size() % 100 == 0;
      if (fragment_cut) {
        // The fragment is searched for within the side file, so other bytes around it do not
        // matter. A missing side file counts as empty and fails the check.
        const Bytes side = fs.get(fragments_file_name).value_or(Bytes{});
        EXPECT_NE(std::search(side.begin(), side.end(), torn.begin(), torn.end()), side.end())
            << "a cut fragment is nowhere";
      }
    }
  }
}

}  // namespace
}  // namespace kastero
