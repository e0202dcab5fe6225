#pragma once
// Runs one change of a folder's files again and again through the faulty
// file system, with a fault at each of its operations in turn, so that a
// test can check what every possible interruption leaves behind.

#include <cerrno>
#include <functional>
#include <string>

#include "files/folder.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {

struct FailedStep {
  long step;        // which operation failed, from 1
  std::string hit;  // what it was, e.g. "rename INITIAL.DAT.new"
  bool result;      // what the change answered
};

// The change, made on the test's folder through the file system it is given.
using Change = std::function<bool(const Folder& folder)>;

// Counts the operations of `change` on a clean run (which must succeed),
// then for each of them: `prepare`, run `change` with that operation
// failing (and, sticky, every later one), and `check` the outcome.
void for_each_failing_step(const TempDir& dir, const std::function<void()>& prepare,
                           const Change& change,
                           const std::function<void(const FailedStep&)>& check, int error = EIO,
                           bool sticky = false);

// The same, but a child process runs `change` and is stopped dead at the
// operation; `check` runs in this process afterwards.
void for_each_stopping_step(const TempDir& dir, const std::function<void()>& prepare,
                            const Change& change, const std::function<void(long step)>& check);

// The whole records of a file's bytes: a trailing fragment cut off.
Bytes whole_records(const std::string& path, std::size_t record_size);

}  // namespace kastero::testing
