#pragma once
// A fresh working directory for one test: made and entered on construction,
// left and removed on destruction.

#include <filesystem>
#include <string>
#include <vector>

namespace kastero::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

using Bytes = std::vector<unsigned char>;

// Whole file contents; a missing file gives an empty vector and exists false.
Bytes read_bytes(const std::string& name);
bool file_exists(const std::string& name);
void write_bytes(const std::string& name, const Bytes& bytes);

}  // namespace kastero::testing
