#include "files/record_scanner.hpp"

#include "files/data_lock.hpp"
#include "files/file_system.hpp"

namespace kastero {

namespace {

// Always whole records, and at least two of them, so that filling a block
// never overwrites the record handed out last.
std::size_t block_size_for(std::size_t record_size) {
  std::size_t records = io_block_bytes / record_size;
  return (records < 2 ? 2 : records) * record_size;
}

}  // namespace

RecordScanner::RecordScanner(const Folder& folder, std::string_view name, std::size_t record_size)
    : record_size_(record_size),
      block_size_(block_size_for(record_size)),
      folder_(folder),
      handle_(folder.fs().open(folder.path(name).c_str(), OpenMode::read)) {
  if (handle_ == no_such_file) {
    missing_ = true;
    at_end_ = true;
  } else if (handle_ < 0) {
    failed_ = true;
    at_end_ = true;
  }
}

RecordScanner::~RecordScanner() {
  if (handle_ >= 0) (void)folder_.fs().close(handle_);
}

const unsigned char* RecordScanner::next_block() {
  if (at_end_) return nullptr;
  if (block_) before_block_ += static_cast<std::uint64_t>(end_ - block_.get()) / record_size_;
  if (!block_) block_ = make_io_block(block_size_);
  // Whatever is left is a fragment only if the file ends here; a block is
  // always whole records, so nothing is carried over between blocks.
  Filled got;
  {
    // Never a block read while a save writes: a record rewritten in place
    // is read either before or after, never half of each.
    const SharedDataLock between_saves(folder_);
    got = between_saves.given_up()
              ? Filled{.bytes = 0, .failed = true}
              : read_until_full(folder_.fs(), handle_, block_.get(), block_size_);
  }
  const std::size_t filled = got.bytes;
  if (got.failed) failed_ = true;
  if (filled < block_size_) at_end_ = true;
  cursor_ = block_.get();
  end_ = cursor_ + (filled - filled % record_size_);
  if (at_end_) fragment_ = filled % record_size_;
  if (cursor_ == end_) return nullptr;
  return next();
}

}  // namespace kastero
