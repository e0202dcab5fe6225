// Every change of INITIAL.DAT interrupted at each of its operations: the
// file holds its old records or its new ones, whole, and the answer says
// which.

#include <gtest/gtest.h>

#include <filesystem>

#include "files/record_removal.hpp"
#include "master/master_file.hpp"
#include "support/fault_steps.hpp"
#include "support/master_records.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::join;
using testing::master_record;
using testing::read_bytes;
using testing::whole_records;

const Bytes one = master_record(1, "ASHA RAO", "1 HILL ROAD", 500, 0xA5);
const Bytes two = master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 1500.5f, 0xA5);
const Bytes three = master_record(3, "MEENA DAS", "3 FORT LANE", 9000, 0xA5);
const Bytes old_file = join({one, two, three});

struct Fault {
  const char* what;
  int error;
  bool sticky;
};
// A single failing operation, and a disk that fills up for good.
const Fault faults[] = {{"one error", EIO, false}, {"full disk from there on", ENOSPC, true}};

void prepare(const testing::TempDir& dir, const Bytes& master) {
  std::filesystem::remove(dir.file(scratch_file_name));
  std::filesystem::remove(dir.file(fresh_file_name(master_file_name)));
  if (master.empty())
    std::filesystem::remove(dir.file(master_file_name));
  else
    testing::write_bytes(dir.file(master_file_name), master);
}

TEST(MasterFaults, AppendIsWholeOrAbsent) {
  const Bytes four = master_record(4, "NEW", "ACCOUNT", 600);
  for (const Bytes& before : {old_file, Bytes{}}) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(f.what) + (before.empty() ? ", no file yet" : ""));
      testing::TempDir dir;
      const Folder folder = dir.folder();
      testing::for_each_failing_step(
          dir, [&] { prepare(dir, before); },
          [&](const Folder& to) {
            return append_master_record(to, make_account(4, "NEW", "ACCOUNT", 600));
          },
          [&](const testing::FailedStep& s) {
            if (s.result) {
              EXPECT_EQ(read_bytes(dir.file(master_file_name)), join({before, four}));
            } else if (f.sticky) {
              // With every later operation failing, nothing that got in can
              // be taken out again: a half record (no record) or, when only
              // the sync failed, the whole one may stay. Never a torn one.
              Bytes left = whole_records(dir.file(master_file_name), 100);
              EXPECT_TRUE(left == before || left == join({before, four})) << left.size();
            } else {
              EXPECT_EQ(read_bytes(dir.file(master_file_name)), before);
            }
            // Whatever was left, the next account goes in whole.
            ASSERT_TRUE(append_master_record(folder, make_account(5, "NEXT", "ACCOUNT", 700)));
            EXPECT_EQ(testing::name_of(folder, 5), "NEXT");
            EXPECT_EQ(testing::last_account_number(folder), 5);
          },
          f.error, f.sticky);
    }
  }
}

TEST(MasterFaults, RewriteIsWholeOrAbsent) {
  struct Rewrite {
    const char* what;
    testing::Change change;
    Bytes after;
  };
  Bytes renamed = two;
  std::memcpy(&renamed[4], "VIJ", 4);
  std::memcpy(&renamed[34], "9 NEW ROAD", 11);
  const Rewrite rewrites[] = {
      {"balance", [](const Folder& f) { return testing::rewrite_balance(f, 2, 42); },
       join({one, master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 42, 0xA5), three})},
      {"name and address",
       [](const Folder& f) { return testing::rewrite_name_address(f, 2, "VIJ", "9 NEW ROAD"); },
       join({one, renamed, three})},
  };
  for (const Rewrite& r : rewrites) {
    SCOPED_TRACE(r.what);
    testing::TempDir dir;
    testing::for_each_failing_step(
        dir, [&] { prepare(dir, old_file); }, r.change,
        [&](const testing::FailedStep& s) {
          EXPECT_EQ(read_bytes(dir.file(master_file_name)), s.result ? r.after : old_file);
        });
  }
}

TEST(MasterFaults, RemovalIsWholeOrAbsent) {
  const Bytes new_file = join({one, three});
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    testing::TempDir dir;
    long renamed_at = 0;  // the step of the rename, once the sweep is past it
    testing::for_each_failing_step(
        dir, [&] { prepare(dir, old_file); },
        [](const Folder& in) { return remove_master_records(in, 2); },
        [&](const testing::FailedStep& s) {
          if (s.hit.starts_with("rename")) renamed_at = s.step;
          if (s.result) {
            EXPECT_EQ(read_bytes(dir.file(master_file_name)), new_file);
            EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), new_file);
          } else {
            // Not made for good: the old file, or the new one whose name
            // the folder could not flush (the save's journal does it again).
            EXPECT_EQ(read_bytes(dir.file(master_file_name)),
                      renamed_at > 0 && s.step > renamed_at ? new_file : old_file);
          }
        },
        f.error, f.sticky);
  }
}

TEST(MasterFaults, RemovalStoppedAtAnyStepLeavesTheOldFileOrTheNewOne) {
  const Bytes new_file = join({one, three});
  testing::TempDir dir;
  testing::for_each_stopping_step(
      dir, [&] { prepare(dir, old_file); },
      [](const Folder& f) { return remove_master_records(f, 2); },
      [&](long) {
        Bytes left = read_bytes(dir.file(master_file_name));
        EXPECT_TRUE(left == old_file || left == new_file) << left.size() << " bytes";
        // Started again after the crash, it finishes the job.
        ASSERT_TRUE(remove_master_records(dir.folder(), 2));
        EXPECT_EQ(read_bytes(dir.file(master_file_name)), new_file);
        EXPECT_EQ(read_bytes(dir.file(scratch_file_name)), new_file);
      });
}

}  // namespace
}  // namespace kastero
