/*
 * Counts the file operations of a change on a clean run, then repeats the change once for each of
 * them with a fault there, as an error in this process or as a stop in a forked child. Each round
 * prepares the files again and uses a new faulty file system, so step numbers match only if the
 * change does the same operations every time.
 */
#include "support/fault_steps.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/faulty_file_system.hpp"

namespace kastero::testing {

namespace {

long count_operations(const TempDir& dir, const std::function<void()>& prepare,
                      const Change& change) {
  FaultyFileSystem faulty;
  // Preparation does not go through the counting file system, so its operations are not numbered.
  prepare();
  EXPECT_TRUE(change(dir.folder(faulty))) << "the change fails without any fault";
  return faulty.operations();
}

}  // namespace

void for_each_failing_step(const TempDir& dir, const std::function<void()>& prepare,
                           const Change& change,
                           const std::function<void(const FailedStep&)>& check, int error,
                           bool sticky) {
  long steps = count_operations(dir, prepare, change);
  ASSERT_GT(steps, 0);
  for (long step = 1; step <= steps; ++step) {
    prepare();
    FaultyFileSystem faulty;
    faulty.fail_at(step, error, sticky);
    const bool result = change(dir.folder(faulty));
    SCOPED_TRACE("failing step " + std::to_string(step) + " of " + std::to_string(steps) + ": " +
                 faulty.hit());
    check({step, faulty.hit(), result});
  }
}

void for_each_stopping_step(const TempDir& dir, const std::function<void()>& prepare,
                            const Change& change, const std::function<void(long step)>& check) {
  long steps = count_operations(dir, prepare, change);
  ASSERT_GT(steps, 0);
  for (long step = 1; step <= steps; ++step) {
    prepare();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem faulty;
      faulty.stop_at(step);
      // _exit keeps the child from running the parent's exit handlers or flushing its copied
      // buffers. Statuses 0 and 1 mean that the change ran to its end.
      _exit(change(dir.folder(faulty)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    SCOPED_TRACE("stopped at step " + std::to_string(step) + " of " + std::to_string(steps));
    // Every step is reached: a child that was not stopped took another road
    // than the counting run.
    EXPECT_EQ(WEXITSTATUS(status), FaultyFileSystem::stop_status);
    check(step);
  }
}

Bytes whole_records(const std::string& path, std::size_t record_size) {
  Bytes bytes = read_bytes(path);
  // With 100-byte records, 250 bytes lose their last 50. The record size must not be zero.
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() % record_size), bytes.end());
  return bytes;
}

}  // namespace kastero::testing
