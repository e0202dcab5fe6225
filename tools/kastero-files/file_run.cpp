#include "file_run.hpp"

namespace kastero::back_office {

FileRun::FileRun(const Folder& folder, const char* name, std::size_t record_size)
    : file_(folder, name, OpenMode::read), size_(record_size) {
  failed_ = !file_.ok() && !file_.missing();
  ended_ = !file_.ok();
}

bool FileRun::next(std::vector<unsigned char>& into, std::size_t most) {
  if (ended_ || failed_) return false;
  const std::size_t at = into.size();
  into.resize(at + most * size_);
  const Filled got = file_.read_until_full(into.data() + at, most * size_);
  // A part of a record at the end is no record: the check before the copy
  // has told it.
  into.resize(at + got.bytes / size_ * size_);
  failed_ = got.failed;
  ended_ = got.failed || got.bytes < most * size_;
  return !ended_;
}

bool FileRun::rewind() {
  if (failed_) return false;
  ended_ = !file_.ok();
  return ended_ || file_.seek(0);
}

}  // namespace kastero::back_office
