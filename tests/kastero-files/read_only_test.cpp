// Every command leaves the data folder as it found it, makes no lock file,
// and reads the pair again when a counter began saving while it read
// without the lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "book_source.hpp"
#include "files/data_lock.hpp"
#include "files/file_system.hpp"
#include "fixtures/book.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::WorkingDir;
namespace fs = std::filesystem;

// Names, bytes and times of the files of a folder.
std::map<std::string, std::pair<Bytes, fs::file_time_type>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<Bytes, fs::file_time_type>> files;
  for (const auto& f : fs::directory_iterator(dir))
    files[f.path().filename().string()] = {kastero::testing::read_bytes(f.path().string()),
                                           fs::last_write_time(f.path())};
  return files;
}

TEST(ReadOnly, NoCommandChangesTheDataFolder) {
  const std::vector<std::vector<std::string>> commands = {
      {"check", "data"},
      {"accounts", "data", "--format", "csv"},
      {"statement", "1", "data", "--format", "json"},
      {"day", "2/3/1997", "data"},
      {"backup", "copy", "data"},
      {"copy", "data", "other"},
      {"fragments", "data"},
  };
  for (bool with_lock_file : {false, true}) {
    WorkingDir dir;
    fs::create_directory("data");
    fs::create_directory("copy");
    Book book = good_book();
    book.entries[2].kind = 'X';  // something for check to find
    book.write("data");
    if (with_lock_file) kastero::testing::write_bytes("data/KASTERO.LCK", {});
    const auto before = snapshot("data");
    for (const auto& args : commands) {
      const Ran r = run_files(args);
      EXPECT_NE(r.status, exit_usage) << args[0];
      EXPECT_EQ(snapshot("data"), before)
          << args[0] << (with_lock_file ? " with" : " without") << " a lock file";
    }
  }
}

// Whether someone holds the data lock: a save could not take it now.
bool lock_is_held() {
  FileSystem& fs = posix_file_system();
  const int handle = fs.open(data_lock_file_name, OpenMode::read);
  if (handle < 0) return false;
  const bool free = fs.lock(handle);
  (void)fs.close(handle);
  return !free;
}

TEST(ReadOnly, AReadDuringWhichALockFileAppearedIsMadeAgainUnderTheLock) {
  WorkingDir dir;
  const Folder folder(posix_file_system(), ".");
  std::ostringstream err;
  int reads = 0;
  // The first read runs without a lock file; a counter starting its first
  // save makes one meanwhile.
  const bool last_read_locked = read_consistently(folder, err, [&] {
    if (++reads == 1) kastero::testing::write_bytes(data_lock_file_name, {});
    return lock_is_held();
  });
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(last_read_locked);
  EXPECT_EQ(err.str(), "");

  reads = 0;
  fs::remove(data_lock_file_name);
  read_consistently(folder, err, [&] { return ++reads; });
  EXPECT_EQ(reads, 1) << "no lock file came: one read";
  EXPECT_FALSE(fs::exists(data_lock_file_name));
}

}  // namespace
}  // namespace kastero::back_office::testing
