// The power goes at every operation of every save, in turn: what the disk
// held then is all a restart finds. After the next start's recovery the
// book is the old one or the new one, whole, and a save the screen told as
// done is there. A flush missing anywhere on a save's way shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "book/save_journal.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "screens/screens.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_book.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/records.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

using Bytes = PowerCutFileSystem::Bytes;

struct Files {
  Bytes master, ledger, trail;
  bool operator==(const Files&) const = default;
};

Bytes whole(const std::optional<Bytes>& file, std::size_t record_size) {
  Bytes b = file.value_or(Bytes{});
  b.erase(b.end() - static_cast<std::ptrdiff_t>(b.size() % record_size), b.end());
  return b;
}

// The trail's whole lines: a torn last line is no record.
Bytes whole_lines(const std::optional<Bytes>& file) {
  Bytes b = file.value_or(Bytes{});
  while (!b.empty() && b.back() != '\n') b.pop_back();
  return b;
}

Files files_of(const PowerCutFileSystem& disk) {
  return {whole(disk.get(master_file_name), AccountRecord::size),
          whole(disk.get(ledger_file_name), LedgerEntry::size),
          whole_lines(disk.get(trail_file_name))};
}

// The trail and the data files never disagree: a change is on file with
// its record, or neither is.
void expect_trail_explains(FileSystem& disk) {
  for (const AuditFinding& f : audit_folder_book(Folder(disk, ""))) {
    if (f.text.find("no trail yet") != std::string::npos) continue;  // no save got in yet
    ADD_FAILURE() << "record " << f.record << ": " << f.text;
  }
}

Bytes encoded(const AccountRecord& r) {
  Bytes b(AccountRecord::size);
  encode(r, b.data());
  return b;
}
Bytes encoded(const LedgerEntry& e) {
  Bytes b(LedgerEntry::size);
  encode(e, b.data());
  return b;
}

// Two accounts opened on 1/1/1997, as a disk that has held them for long.
void two_accounts(PowerCutFileSystem& disk) {
  const Date opened{.day = 1, .month = 1, .year = 1997};
  Bytes master = encoded(make_account(1, "ASHA", "1 MAIN ROAD", 500));
  const Bytes second = encoded(make_account(2, "BIMAL", "2 HILL LANE", 800));
  master.insert(master.end(), second.begin(), second.end());
  Bytes ledger = encoded(make_entry(1, opened, 'D', "INITIAL", 0, 500, 500));
  const Bytes entry = encoded(make_entry(2, opened, 'D', "INITIAL", 0, 800, 800));
  ledger.insert(ledger.end(), entry.begin(), entry.end());
  disk.put(master_file_name, master);
  disk.put(ledger_file_name, ledger);
}

// Runs the screen on the keys, on the book on the disk; what its save
// answered, if it got that far.
std::optional<Saved> run_screen_for(FileSystem& disk, void (*screen)(Console&, Book&),
                                    const std::string& keys) {
  TestConsole tc;
  tc.feed(keys);
  FolderBook folder(Folder(disk, ""));
  testing::OutcomeBook book(folder);
  screen(tc.console(), book);
  return book.last;
}

// The folder the swept save begins in.
enum class BeginsIn {
  legacy,  // two accounts, kept long without a trail
  empty,   // nothing yet: the folder's first save
  moved,   // the two accounts and their trail, copied in without the journal
};

struct Save {
  const char* what;
  void (*screen)(Console&, Book&);
  const char* keys;
  BeginsIn folder;
};

const Save a_deposit{"deposit", transaction_screen, "1\rDCASH\r100\rY", BeginsIn::legacy};

class PowerLoss : public ::testing::TestWithParam<Save> {
 protected:
  // The records' times stay the same from run to run, so their bytes do.
  void SetUp() override {
    set_audit_clock([] { return std::time_t{857300000}; });
  }
  void TearDown() override { set_audit_clock({}); }

  // The disk before the swept save: its folder, and whatever `first` saved
  // cleanly.
  void fresh_disk(PowerCutFileSystem& disk, const Save* first = nullptr) {
    if (GetParam().folder != BeginsIn::empty) two_accounts(disk);
    if (GetParam().folder == BeginsIn::moved) {
      ASSERT_EQ(run_screen_for(disk, a_deposit.screen, a_deposit.keys), Saved::done);
      disk.remove(journal_file_name);
    }
    if (first != nullptr) {
      ASSERT_EQ(run_screen_for(disk, first->screen, first->keys), Saved::done);
    }
  }
  // The files the save leaves when nothing goes wrong, and its operations.
  void clean_run(const Save* first) {
    PowerCutFileSystem disk;
    fresh_disk(disk, first);
    before = files_of(disk);
    const long already = disk.operations();
    ASSERT_EQ(run_screen_for(disk, GetParam().screen, GetParam().keys), Saved::done);
    operations = disk.operations() - already;
    after = files_of(disk);
    ASSERT_NE(after, before);
  }
  // After the restart, with the unsynced changes `reached_disk` names on
  // the disk, and the next start's recovery: the old book or the new, and
  // the new one if the save was told done.
  void expect_old_or_new(PowerCutFileSystem& disk, std::optional<Saved> told,
                         std::uint32_t reached_disk = 0) {
    disk.restart(reached_disk);
    ASSERT_EQ(FolderBook(Folder(disk, "")).start(), FolderBook::Start::ready);
    const Files now = files_of(disk);
    expect_trail_explains(disk);
    // The stock-taking before a book's first save may stand on its own.
    const Files before_but_stock{before.master, before.ledger, now.trail};
    EXPECT_TRUE(
        now == before || now == after ||
        (before.trail.empty() && now == before_but_stock && now.trail.size() < after.trail.size()))
        << "a book neither old nor new";
    if (told == Saved::done) {
      EXPECT_EQ(now, after) << "told done, then lost";
    }
    if (told == Saved::failed) {
      EXPECT_EQ(now.master, before.master) << "told not saved, then made";
      EXPECT_EQ(now.ledger, before.ledger) << "told not saved, then made";
    }
  }
  // Runs the save on a fresh disk that `arm` sets to fail, then for every
  // choice of the unsynced changes that reach the disk by the restart,
  // expects the old book or the new. False once a choice has failed.
  bool every_disk_after(const std::function<void(PowerCutFileSystem&)>& arm,
                        const Save* first = nullptr) {
    int unsynced = 0;
    for (std::uint32_t kept = 0; kept < (std::uint32_t{1} << unsynced); ++kept) {
      SCOPED_TRACE("unsynced changes kept: " + std::to_string(kept));
      PowerCutFileSystem disk;
      fresh_disk(disk, first);
      arm(disk);
      const std::optional<Saved> told = run_screen_for(disk, GetParam().screen, GetParam().keys);
      if (kept == 0) unsynced = std::min(disk.unsynced(), 8);
      expect_old_or_new(disk, told, kept);
      if (HasFailure()) return false;
    }
    return true;
  }
  void sweep(const Save* first) {
    clean_run(first);
    for (long step = 1; step <= operations; ++step) {
      SCOPED_TRACE("power cut at operation " + std::to_string(step) + " of " +
                   std::to_string(operations));
      if (!every_disk_after([step](PowerCutFileSystem& disk) { disk.cut_power(step); }, first))
        return;
    }
  }

  testing::FixedDate date{2, 3, 1997};
  Files before, after;
  long operations = 0;
};

TEST_P(PowerLoss, EveryCutLeavesTheOldBookOrTheNewAndNothingToldDoneIsLost) {
  sweep(nullptr);
}

TEST_P(PowerLoss, ACutInTheNextSaveLosesNothingOfTheOneBefore) {
  // The save before stands on the disk by its own flushes, not by a
  // journal that the next save writes over.
  if (GetParam().folder == BeginsIn::empty)
    GTEST_SKIP() << "the first save of a folder has none before it";
  sweep(&a_deposit);
}

TEST_P(PowerLoss, ACutAfterAFailingOperationLeavesWhatTheScreenSaid) {
  // One operation fails (a passing disk error) and the power goes at a
  // later one: a save told not saved stays out, one told done stays in.
  clean_run(nullptr);
  for (long failing = 1; failing <= operations; ++failing) {
    for (long cut = failing + 1; cut <= operations + 8; ++cut) {
      SCOPED_TRACE("operation " + std::to_string(failing) + " fails, power cut at " +
                   std::to_string(cut));
      PowerCutFileSystem disk;
      fresh_disk(disk);
      std::optional<Saved> told;
      {
        FaultyFileSystem faulty(disk);
        faulty.fail_at(failing);
        disk.cut_power(cut);
        told = run_screen_for(faulty, GetParam().screen, GetParam().keys);
      }
      expect_old_or_new(disk, told);
      if (HasFailure()) return;
    }
  }
}

TEST_P(PowerLoss, AFullDiskAndThenACutLeaveWhatTheScreenSaid) {
  // A full disk fails the save on every try, so it is taken back; the
  // power may then go at any step of that, or just after the screen spoke.
  clean_run(nullptr);
  for (long full = 1; full <= operations; ++full) {
    long steps = 0;  // of the save on a disk full from `full` on
    {
      PowerCutFileSystem disk;
      fresh_disk(disk);
      const long already = disk.operations();
      disk.fill_up(full);
      (void)run_screen_for(disk, GetParam().screen, GetParam().keys);
      steps = disk.operations() - already;
    }
    for (long cut = full + 1; cut <= steps + 1; ++cut) {
      SCOPED_TRACE("disk full from operation " + std::to_string(full) + ", power cut at " +
                   std::to_string(cut));
      const bool held = every_disk_after([full, cut](PowerCutFileSystem& disk) {
        disk.fill_up(full);
        disk.cut_power(cut);
      });
      if (!held) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EverySave, PowerLoss,
    ::testing::Values(
        Save{"opening", open_account_screen, "NEW\rADDR\rVER\r600\rY", BeginsIn::legacy},
        Save{"first_opening", open_account_screen, "NEW\rADDR\rVER\r600\rY", BeginsIn::empty},
        Save{"deposit", transaction_screen, "1\rDCASH\r100\rY", BeginsIn::legacy},
        Save{"deposit_in_a_moved_folder", transaction_screen, "1\rDCASH\r100\rY", BeginsIn::moved},
        Save{"withdrawal", transaction_screen, "2\rWCHEQUE\r800\rY", BeginsIn::legacy},
        Save{"modification", modify_account_screen, "2\rYVIJ\r9 NEW ROAD\rY#", BeginsIn::legacy},
        Save{"closing", close_account_screen, "1\rY#", BeginsIn::legacy},
        Save{"closing_in_a_moved_folder", close_account_screen, "1\rY#", BeginsIn::moved}),
    [](const ::testing::TestParamInfo<Save>& param) { return std::string(param.param.what); });

}  // namespace
}  // namespace kastero
