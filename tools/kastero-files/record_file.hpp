#pragma once
// One data file as the checks and reports read it: a file through the
// seam, or the bytes it would hold, in memory (a database book's snapshot,
// or a folder's files taken in whole for a copy).

#include <cstddef>
#include <string>
#include <vector>

#include "files/folder.hpp"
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
