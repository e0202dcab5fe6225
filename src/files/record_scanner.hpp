#pragma once
// Reads a record file from its start in large blocks and hands out one
// whole record at a time; it holds one block whatever the size of the file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/folder.hpp"
#include "files/io_block.hpp"

namespace kastero {

class RecordScanner {
 public:
  // Opens the folder's file `name` for reading through its seam.
  RecordScanner(const Folder& folder, std::string_view name, std::size_t record_size);
  // Closes.
  ~RecordScanner();
  RecordScanner(const RecordScanner&) = delete;
  RecordScanner& operator=(const RecordScanner&) = delete;

  // The next whole record, or nullptr at the end, at a trailing fragment, or
  // on a read error. A record stays readable until the next call that
  // returns a record, so the last one is still there after the end.
  const unsigned char* next() {
    if (cursor_ != end_) {
      const unsigned char* record = cursor_;
      cursor_ += record_size_;
      return record;
    }
    return next_block();
  }

  // The next whole record whose account number (the first four bytes, in
  // both data files) is the given one, skipping the others in a tight loop;
  // otherwise as next().
  const unsigned char* next_of_account(std::int32_t account);

  // The file does not exist (it reads as empty).
  bool missing() const { return missing_; }
  // It exists but could not be opened, or a read failed: not an empty file.
  bool failed() const { return failed_; }
  // Once next() has returned nullptr: the bytes after the last whole record.
  std::size_t fragment_bytes() const { return fragment_; }
  // Records handed out or skipped so far: the one handed out last is at
  // this count less one.
  std::uint64_t records_handed_out() const {
    return before_block_ +
           (block_ ? static_cast<std::uint64_t>(cursor_ - block_.get()) / record_size_ : 0);
  }

 private:
  const unsigned char* next_block();

  std::size_t record_size_;
  std::size_t block_size_;
  IoBlock block_;
  // The whole records of the block not yet handed out.
  const unsigned char* cursor_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::size_t fragment_ = 0;
  std::uint64_t before_block_ = 0;  // whole records in the blocks read before this one
  Folder folder_;
  int handle_;
  bool at_end_ = false;
  bool missing_ = false;
  bool failed_ = false;
};

}  // namespace kastero
