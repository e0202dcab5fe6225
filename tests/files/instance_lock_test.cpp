/*
 * Checks that a folder's lock excludes other processes but not its own holder. One child takes the
 * lock and keeps it while further children try, with pipes fixing the order.
 */
#include "files/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"

namespace kastero {
namespace {

// The exit status of a child process that runs `body`.
int in_child(const std::function<int()>& body) {
  // Leaving through _exit keeps the child from running the test program's own exit handlers. A
  // child ended by a signal gives -1, which matches neither result of try_lock.
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int try_lock() {
  return lock_working_directory() ? 0 : 1;
}

TEST(InstanceLock, SecondCopyInTheSameFolderIsRefusedUntilTheFirstEnds) {
  testing::TempDir dir;
  std::filesystem::create_directory("other");
  int to_first[2];
  int from_first[2];
  ASSERT_EQ(pipe(to_first), 0);
  ASSERT_EQ(pipe(from_first), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    char go = lock_working_directory() ? 'L' : 'x';
    // Taking it again in the same process is no conflict.
    if (!lock_working_directory()) go = 'x';
    if (write(from_first[1], &go, 1) != 1) _exit(2);
    // Blocks here, still holding the lock, until the parent writes its byte.
    if (read(to_first[0], &go, 1) != 1) _exit(2);
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(from_first[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'L');

  EXPECT_EQ(in_child(try_lock), 1) << "same folder";
  EXPECT_EQ(in_child([] {
              std::filesystem::current_path("other");
              return try_lock();
            }),
            0)
      << "another folder";

  ASSERT_EQ(write(to_first[1], "q", 1), 1);
  int status = 0;
  // Waiting for the child's end first makes sure the lock is gone before the last try.
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_EQ(in_child(try_lock), 0) << "after the first copy ended";
}

}  // namespace
}  // namespace kastero
