#pragma once
// A file system that passes everything to the real one, except that one
// file, by its name in its folder, stops being readable: its opens for
// reading fail after the first few, or its reads fail after the first few.
// Other files, and writes, are untouched, so a screen can be shown the
// fault where it reads.

#include <set>
#include <string>

#include "support/forwarding_file_system.hpp"

namespace kastero::testing {

class UnreadableFile final : public ForwardingFileSystem {
 public:
  explicit UnreadableFile(std::string name) : name_(std::move(name)) {}

  // Opens for reading from the (n+1)-th on fail; reads from the (n+1)-th on fail.
  UnreadableFile& opens_after(int n) {
    good_opens_ = n;
    return *this;
  }
  UnreadableFile& reads_after(int n) {
    good_reads_ = n;
    return *this;
  }

  int open(const char* name, OpenMode mode) override;
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override;
  bool close(int file) override;

 private:
  std::string name_;
  int good_opens_ = -1;  // -1: no limit
  int good_reads_ = -1;
  int opens_ = 0;
  int reads_ = 0;
  std::set<int> handles_;  // of the named file
};

}  // namespace kastero::testing
