// A trailing fragment is kept in FRAGMENTS.DAT, whole and flushed, before
// anything cuts it off its file; a fragment that cannot be kept is not cut.
#include "files/fragments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "book/folder_book.hpp"
#include "files/record_removal.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::write_bytes;

// Puts the account in the lowest of the four leading bytes, so it suits accounts 0 to 255 and
// needs a size of at least 4.
Bytes record_of(int32_t account, std::size_t size, unsigned char fill) {
  Bytes r(size, fill);
  r[0] = static_cast<unsigned char>(account);
  r[1] = r[2] = r[3] = 0;
  return r;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Also expects the reader to report the side file as sound, so a test that damages it on purpose
// has to call each_kept_fragment itself.
std::vector<KeptFragment> kept(const Folder& folder) {
  std::vector<KeptFragment> all;
  EXPECT_TRUE(each_kept_fragment(folder, [&](const KeptFragment& f) { all.push_back(f); }));
  return all;
}

TEST(Fragments, EveryChangeThatCutsAFragmentKeepsItFirst) {
  // A damaged account record: 97 bytes of it are still there, name and all.
  const Bytes third = record_of(3, 100, 'N');
  const Bytes torn(third.begin(), third.begin() + 97);
  const Bytes one = record_of(1, 100, 'A'), two = record_of(2, 100, 'B');
  struct Case {
    const char* change;
    std::function<bool(const Folder&)> run;
    Bytes after;
  };
  // Account 7 has no record in the file, so the removal has nothing to drop and its only visible
  // effect is the cut. Both cases start from 197 bytes: one whole record and the 97 torn ones,
  // which is why the fragment's offset is 100.
  const Case cases[] = {
      {"append", [&](const Folder& f) { return append_whole_record(f, "DATA", two.data(), 100); },
       join({one, two})},
      {"removal", [](const Folder& f) { return remove_account_records(f, "DATA", 100, 7); }, one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    testing::TempDir dir;
    const Folder folder = dir.folder();
    write_bytes(dir.file("DATA"), join({one, torn}));
    ASSERT_TRUE(c.run(folder));
    EXPECT_EQ(read_bytes(dir.file("DATA")), c.after);
    const auto fragments = kept(folder);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].file, "DATA");
    EXPECT_EQ(fragments[0].offset, 100u);
    EXPECT_EQ(fragments[0].bytes, torn);
    // The clock is not fixed here, so only a lower bound can be checked.
    EXPECT_GT(fragments[0].time, 1700000000u);
    // A file of whole records adds nothing to the side file.
    ASSERT_TRUE(c.run(folder));
    EXPECT_EQ(kept(folder).size(), 1u);
  }
}

TEST(Fragments, ASaveOfTheBookKeepsTheFragmentOfWhatItAppendsTo) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  ASSERT_TRUE(append_master_record(folder, make_account(1, "ASHA", "ROAD", 500)));
  ASSERT_TRUE(append_ledger_entry(
      folder, make_entry(1, {.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 500, 500)));
  Bytes master = read_bytes(dir.file(master_file_name));
  Bytes ledger = read_bytes(dir.file(ledger_file_name));
  // The tails are 2 bytes on the master and 1 on the ledger, so the sizes checked below tell which
  // file was cut.
  master.insert(master.end(), {'X', 'Y'});
  ledger.insert(ledger.end(), {'Z'});
  write_bytes(dir.file(master_file_name), master);
  write_bytes(dir.file(ledger_file_name), ledger);
  FolderBook book(folder);
  ASSERT_EQ(book.post({.account = 1,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 5,
                       .date = {.day = 1, .month = 1, .year = 1997},
                       .interest_date = {.day = 1, .month = 1, .year = 1997}}),
            Saved::done);
  // The ledger's fragment is cut and kept; the master's, rewritten in
  // place only, stays where it is.
  auto fragments = kept(folder);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].file, ledger_file_name);
  EXPECT_EQ(fragments[0].bytes, Bytes{'Z'});
  // 102 is the 100-byte record with its 2 stray bytes still behind it; 88 is two 44-byte entries,
  // with the 'Z' gone from between them.
  EXPECT_EQ(read_bytes(dir.file(master_file_name)).size(), 102u);
  EXPECT_EQ(read_bytes(dir.file(ledger_file_name)).size(), 88u);
  // An opening appends to both.
  ASSERT_EQ(book.open_account({.name = "B",
                               .address = "C",
                               .verifier = "V",
                               .deposit = 600,
                               .date = {.day = 1, .month = 1, .year = 1997}})
                .outcome,
            Saved::done);
  fragments = kept(folder);
  ASSERT_EQ(fragments.size(), 2u);
  // Entries come back in the order they were kept, so the ledger's from the posting is still
  // first. The ledger held whole entries by the time of the opening and adds nothing.
  EXPECT_EQ(fragments[1].file, master_file_name);
  EXPECT_EQ(fragments[1].bytes, (Bytes{'X', 'Y'}));
  EXPECT_EQ(read_bytes(dir.file(master_file_name)).size(), 200u);
}

TEST(Fragments, AFragmentThatCannotBeKeptIsNotCut) {
  const Bytes one = record_of(1, 44, 'A');
  const Bytes file = join({one, Bytes{1, 2, 3}});
  testing::TempDir dir;
  write_bytes(dir.file("DATA"), file);
  // Every operation of the side file's append fails in turn.
  for (long step = 1;; ++step) {
    write_bytes(dir.file("DATA"), file);
    // Without this, an entry kept in an earlier round would still be there and upset the count of
    // one below.
    std::remove(dir.file(fragments_file_name).c_str());
    FaultyFileSystem faulty;
    faulty.fail_at(step);
    const bool appended = append_whole_record(dir.folder(faulty), "DATA", one.data(), 44);
    // An empty hit means the armed step was never reached, so the loop ends by itself however many
    // operations the append takes.
    if (faulty.hit().empty()) break;  // past the last operation
    SCOPED_TRACE(faulty.hit());
    const Bytes now = read_bytes(dir.file("DATA"));
    // The untouched file has 47 bytes, a remainder of 3, and must then be unchanged byte for byte.
    // A new record left half written would give 66 bytes, also a remainder, and fail the same
    // comparison. No remainder means the fragment was cut, so it has to be in the side file.
    if (now.size() % 44 != 0) {
      EXPECT_FALSE(appended);
      EXPECT_EQ(now, file) << "a fragment not kept was cut";
    } else {
      // Cut only once kept whole.
      const auto fragments = kept(dir.folder());
      ASSERT_EQ(fragments.size(), 1u);
      EXPECT_EQ(fragments[0].bytes, (Bytes{1, 2, 3}));
    }
  }
}

TEST(Fragments, TheReaderStopsAtWhatIsNoEntry) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  write_bytes(dir.file("DATA"), join({record_of(1, 44, 'A'), Bytes{9}}));
  ASSERT_TRUE(keep_trailing_fragment(folder, "DATA", 44));
  // Taken while the side file holds one entry, so its size is also the offset where the second
  // entry will start.
  Bytes side = read_bytes(dir.file(fragments_file_name));
  ASSERT_GT(side.size(), 28u);
  write_bytes(dir.file("DATA"), join({record_of(1, 44, 'A'), Bytes{8, 8}}));
  ASSERT_TRUE(keep_trailing_fragment(folder, "DATA", 44));
  // Shows that both entries read back before the damage, so the failure below comes from the
  // changed byte alone.
  ASSERT_EQ(kept(folder).size(), 2u);
  Bytes damaged = read_bytes(dir.file(fragments_file_name));
  damaged[side.size() + 29] ^= 1;  // the second entry's name changed
  write_bytes(dir.file(fragments_file_name), damaged);
  std::vector<KeptFragment> seen;
  // The result is false, yet the whole entry before the damage is still handed over.
  EXPECT_FALSE(each_kept_fragment(folder, [&](const KeptFragment& f) { seen.push_back(f); }));
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace kastero
