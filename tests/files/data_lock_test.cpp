#include "files/data_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "files/open_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

namespace fs = std::filesystem;

TEST(DataLock, TheCounterMakesTheLockFileAndLeavesItAReaderNeverMakesIt) {
  testing::TempDir dir;
  const Folder folder = dir.folder();
  {
    SharedDataLock reader(folder);
    EXPECT_TRUE(reader.missing());
    EXPECT_FALSE(reader.held());
  }
  EXPECT_FALSE(fs::exists(dir.file(data_lock_file_name)));
  EXPECT_FALSE(file_exists(folder, data_lock_file_name));
  {
    DataLock counter(folder);
    EXPECT_TRUE(counter.held());
  }
  ASSERT_TRUE(fs::exists(dir.file(data_lock_file_name)));
  EXPECT_EQ(fs::file_size(dir.file(data_lock_file_name)), 0u);
  SharedDataLock reader(folder);
  EXPECT_TRUE(reader.held());
  EXPECT_FALSE(reader.missing());
}

// A child that holds one kind of lock, says so, and lets go by itself
// after `hold_ms`, writing "released" just before; or at once when its pipe
// is closed.
struct Holder {
  pid_t pid = -1;
  int tell = -1;
};

template <class Lock>
Holder hold(const testing::TempDir& dir, int hold_ms) {
  int ready[2], told[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(told), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(told[1]);
    close(ready[0]);
    Lock lock(dir.folder());
    char c = lock.held() ? 'L' : 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Wait for the pipe to close, or the time.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(told[0], &set);
    timeval limit{hold_ms / 1000, (hold_ms % 1000) * 1000};
    select(told[0] + 1, &set, nullptr, nullptr, &limit);
    testing::write_bytes(dir.file("released"), {});
    _exit(0);
  }
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'L');
  close(ready[0]);
  close(ready[1]);
  close(told[0]);
  return {pid, told[1]};
}

void end(Holder& h) {
  close(h.tell);
  int status = 0;
  waitpid(h.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One side waits for the other to let go: it gets the lock only after the
// holder wrote "released", which a lock that did not wait would beat.
TEST(DataLock, ASaveAndAReadWaitForEachOther) {
  using Dir = const testing::TempDir&;
  const std::function<Holder(Dir)> holders[] = {[](Dir d) { return hold<DataLock>(d, 300); },
                                                [](Dir d) { return hold<SharedDataLock>(d, 300); }};
  const std::function<bool(Dir)> takers[] = {
      [](Dir d) { return SharedDataLock(d.folder()).held(); },
      [](Dir d) { return DataLock(d.folder()).held(); }};
  for (int i = 0; i < 2; ++i) {
    testing::TempDir dir;
    DataLock(dir.folder()).held();  // the lock file exists
    Holder holder = holders[i](dir);
    EXPECT_TRUE(takers[i](dir)) << i;
    EXPECT_TRUE(fs::exists(dir.file("released")))
        << (i == 0 ? "a read during a save" : "a save during a read");
    end(holder);
  }
}

TEST(DataLock, ReadersDoNotWaitForEachOther) {
  testing::TempDir dir;
  DataLock(dir.folder()).held();
  Holder reader = hold<SharedDataLock>(dir, 10'000);
  {
    SharedDataLock second(dir.folder());
    EXPECT_TRUE(second.held());
    EXPECT_FALSE(fs::exists(dir.file("released")));
  }
  end(reader);
}

TEST(DataLock, NotHeldWhenTheFileSystemFailsAndNoHandleIsKept) {
  testing::TempDir dir;
  DataLock(dir.folder()).held();
  struct Case {
    long failing_step;
    const char* hit;
    long operations;
  };
  const Case cases[] = {{1, "open KASTERO.LCK", 1}, {2, "wait_lock", 3}};
  for (const Case& c : cases) {
    FaultyFileSystem faulty;
    faulty.fail_at(c.failing_step);
    {
      DataLock counter(dir.folder(faulty));
      EXPECT_FALSE(counter.held());
    }
    EXPECT_EQ(faulty.hit(), c.hit);
    EXPECT_EQ(faulty.operations(), c.operations) << "open, failed lock, close";
  }
}

}  // namespace
}  // namespace kastero
