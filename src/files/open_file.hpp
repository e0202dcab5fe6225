#pragma once
// One open file of the seam, closed when it goes out of scope, so that no
// early return leaves a handle behind.

#include "files/file_system.hpp"

namespace kastero {

class OpenFile {
 public:
  OpenFile(const char* name, OpenMode mode) : handle_(file_system().open(name, mode)) {}
  ~OpenFile() {
    if (handle_ >= 0) (void)file_system().close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return handle_ >= 0; }
  bool missing() const { return handle_ == no_such_file; }
  int handle() const { return handle_; }

  // Closes now and says whether the close succeeded.
  bool close() {
    int h = handle_;
    handle_ = open_failed;
    return h >= 0 && file_system().close(h);
  }

 private:
  int handle_;
};

}  // namespace kastero
