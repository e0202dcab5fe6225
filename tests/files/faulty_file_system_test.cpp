/*
 * Checks the fault-injecting file system by running one fixed sequence of operations, write_file,
 * through a folder attached to it. Steps count from 1, so a test arms a fault by position and then
 * looks at the error, the recorded hit and the bytes left on disk.
 */
#include "support/faulty_file_system.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "files/open_file.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

using testing::Bytes;

// Opens, writes "abcdef", syncs and closes: four operations.
bool write_file(const Folder& folder, const char* name) {
  OpenFile file(folder, name, OpenMode::rewrite);
  if (!file.ok()) return false;
  const char text[] = "abcdef";
  // Six, not sizeof text, which would include the terminating zero.
  if (!file.write(text, 6)) return false;
  if (!file.sync()) return false;
  return file.close();
}

TEST(FaultyFileSystem, PassesEveryOperationThroughAndCountsIt) {
  testing::TempDir dir;
  FaultyFileSystem faulty;
  EXPECT_TRUE(write_file(dir.folder(faulty), "F"));
  EXPECT_EQ(faulty.operations(), 4);
  EXPECT_EQ(testing::read_bytes(dir.file("F")), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(faulty.hit(), "");
}

TEST(FaultyFileSystem, FailsTheArmedOperationOnlyWithItsError) {
  struct Case {
    long step;
    const char* hit;
    Bytes left;
  };
  // A failed write leaves three of the six bytes; a failed sync or close leaves all six, since the
  // write before it went through.
  for (const Case& c : {Case{1, "open F", {}}, Case{2, "write", {'a', 'b', 'c'}},
                        Case{3, "sync", {'a', 'b', 'c', 'd', 'e', 'f'}},
                        Case{4, "close", {'a', 'b', 'c', 'd', 'e', 'f'}}}) {
    SCOPED_TRACE(c.hit);
    testing::TempDir dir;
    FaultyFileSystem faulty;
    const Folder folder = dir.folder(faulty);
    faulty.fail_at(c.step, ENOSPC);
    // Cleared so that ENOSPC must come from this run. It is read after write_file has returned, so
    // destroying the OpenFile must not change it either.
    errno = 0;
    EXPECT_FALSE(write_file(folder, "F"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(faulty.hit(), c.hit);
    // A failing write leaves its first half, as a full disk would.
    EXPECT_EQ(testing::read_bytes(dir.file("F")), c.left);
    // Only that one: the next run goes through.
    EXPECT_TRUE(write_file(folder, "G"));
  }
}

TEST(FaultyFileSystem, StickyFaultFailsEveryLaterOperation) {
  testing::TempDir dir;
  FaultyFileSystem faulty;
  const Folder folder = dir.folder(faulty);
  // Step 2 is the write of F. The open of G comes later and fails too, so G is never created.
  faulty.fail_at(2, EIO, true);
  EXPECT_FALSE(write_file(folder, "F"));
  EXPECT_FALSE(write_file(folder, "G"));
  EXPECT_FALSE(testing::file_exists(dir.file("G")));
  faulty.reset();
  EXPECT_TRUE(write_file(folder, "H"));
}

TEST(FaultyFileSystem, StopEndsTheProcessBeforeTheOperationWithNothingFlushed) {
  testing::TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // "lost" sits in the stdio buffer, so an exit that flushed streams would put it in the file.
    std::FILE* buffered = std::fopen(dir.file("BUFFERED").c_str(), "w");
    std::fputs("lost", buffered);
    FaultyFileSystem faulty;
    faulty.stop_at(2);
    write_file(dir.folder(faulty), "F");
    // Reached only if the stop did not happen.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), FaultyFileSystem::stop_status);
  EXPECT_TRUE(testing::file_exists(dir.file("F")));
  EXPECT_EQ(testing::read_bytes(dir.file("F")).size(), 0u);  // the write never came
  EXPECT_EQ(testing::read_bytes(dir.file("BUFFERED")).size(), 0u);
}

}  // namespace
}  // namespace kastero
