#pragma once
// A fresh folder for one test: made on construction, removed with all it
// holds on destruction.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder.hpp"
#include "files/posix_file_system.hpp"

namespace kastero::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder through a file system: the real one, unless a test puts
  // its own in the way.
  Folder folder(FileSystem& fs = posix_file_system()) const { return Folder(fs, path_.string()); }
  // The path of a file in it, by its name there.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The working directory for a program that, given no book, works on the
// current folder: a TempDir entered on construction, left on destruction.
class WorkingDir : public TempDir {
 public:
  WorkingDir();
  ~WorkingDir();

 private:
  std::filesystem::path previous_;
};

using Bytes = std::vector<unsigned char>;

// Whole file contents; a missing file gives an empty vector and exists false.
Bytes read_bytes(const std::string& path);
bool file_exists(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace kastero::testing
