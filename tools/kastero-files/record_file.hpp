#pragma once
// One data file as the checks and reports read it: a file through the
// seam, or the bytes it would hold, in memory (a database book's snapshot,
// or a folder's files taken in whole for a copy).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.hpp"
#include "files/folder.hpp"
#include "files/open_file.hpp"
#include "files/record_scanner.hpp"

namespace kastero::back_office {

using Bytes = std::vector<unsigned char>;

class RecordFile {
 public:
  // The folder's file `name`; the folder must outlive the RecordFile.
  static RecordFile at(const Folder& folder, const char* name) {
    RecordFile f;
    f.folder_ = &folder;
    f.file_name_ = name;
    f.name_ = folder.path(name);
    return f;
  }
  // `bytes` must outlive the RecordFile. A missing image stands for a file
  // that is not there.
  static RecordFile image(std::string name, const Bytes& bytes, bool missing = false) {
    RecordFile f;
    f.name_ = std::move(name);
    f.image_ = &bytes;
    f.missing_ = missing;
    return f;
  }

  bool in_memory() const { return image_ != nullptr; }
  // The path of a file; what an image stands for, for messages.
  const std::string& name() const { return name_; }
  // A file's folder and its name there.
  const Folder& folder() const { return *folder_; }
  const char* file_name() const { return file_name_; }
  const Bytes& bytes() const { return *image_; }
  bool missing_image() const { return missing_; }

 private:
  const Folder* folder_ = nullptr;
  const char* file_name_ = nullptr;
  std::string name_;
  const Bytes* image_ = nullptr;
  bool missing_ = false;
};

struct FileScan {
  long records = 0;  // whole records read from the start without a gap
  bool missing = false;
  bool failed = false;       // exists but could not be opened or read to its end
  std::size_t fragment = 0;  // bytes after the last whole record
};

// A record file opened to be read in stretches, by one thread or several:
// its length at the start, or why it has none.
class OpenedRecordFile {
 public:
  explicit OpenedRecordFile(const RecordFile& file) : file_(file) {
    if (file.in_memory()) {
      missing_ = file.missing_image();
      length_ = missing_ ? -1 : static_cast<std::int64_t>(file.bytes().size());
      return;
    }
    first_.emplace(file.folder(), file.file_name(), OpenMode::read);
    length_ = first_->ok() ? first_->size() : -1;
    missing_ = first_->missing();
  }
  const RecordFile& file() const { return file_; }
  // -1 when it is missing or cannot be read.
  std::int64_t length() const { return length_; }
  bool missing() const { return missing_; }
  // The handle that it was opened with; -1 for an image.
  int handle() const { return first_ ? first_->handle() : -1; }
  // Another handle for another thread; nullptr for an image. Opened by the
  // thread that starts the others: a folder's file system may not take
  // opens from several at once.
  std::unique_ptr<OpenFile> another() const {
    if (file_.in_memory()) return nullptr;
    return std::make_unique<OpenFile>(file_.folder(), file_.file_name(), OpenMode::read);
  }

 private:
  const RecordFile& file_;
  std::optional<OpenFile> first_;
  std::int64_t length_ = -1;
  bool missing_ = false;
};

// Where one thread reads stretches of a file from: a handle of its own, or
// the bytes of an image, in place.
class StretchReader {
 public:
  // handle: one of the file's (OpenedRecordFile), unless it is an image.
  StretchReader(const RecordFile& file, int handle, std::size_t largest)
      : file_(file), handle_(handle), largest_(largest) {}

  // Up to `wanted` bytes (at most `largest`) from `begin`: where they are,
  // and how many came; failed when a read failed.
  const unsigned char* read(std::uint64_t begin, std::size_t wanted, std::size_t& got,
                            bool& failed) {
    got = 0;
    failed = false;
    if (file_.in_memory()) {
      got = wanted;
      return file_.bytes().data() + begin;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(largest_);
    FileSystem& fs = file_.folder().fs();
    if (handle_ < 0 || (position_ != begin && !fs.seek(handle_, begin))) {
      failed = true;
      return buffer_.get();
    }
    position_ = begin;
    while (got < wanted) {
      const std::ptrdiff_t n = fs.read(handle_, buffer_.get() + got, wanted - got);
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    position_ += got;
    return buffer_.get();
  }

 private:
  const RecordFile& file_;
  int handle_;
  std::size_t largest_;
  std::uint64_t position_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
};

// Shows each whole record of the file to each(record, number), numbered
// from 1, up to the end, a trailing fragment or a read error.
template <class Each>
FileScan scan_records(const RecordFile& file, std::size_t record_size, Each each) {
  FileScan scan;
  if (file.in_memory()) {
    const Bytes& bytes = file.bytes();
    const std::size_t whole = bytes.size() / record_size;
    for (std::size_t i = 0; i < whole; ++i) each(bytes.data() + i * record_size, ++scan.records);
    scan.missing = file.missing_image();
    scan.fragment = bytes.size() % record_size;
    return scan;
  }
  RecordScanner scanner(file.folder(), file.file_name(), record_size);
  while (const unsigned char* record = scanner.next()) each(record, ++scan.records);
  scan.missing = scanner.missing();
  scan.failed = scanner.failed();
  scan.fragment = scanner.fragment_bytes();
  return scan;
}

}  // namespace kastero::back_office
