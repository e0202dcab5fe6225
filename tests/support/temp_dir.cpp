/*
 * Gives each test its own folder on the real disk, with helpers that read and write whole files as
 * raw bytes.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kastero::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the string holds the real name only after the
  // call.
  std::string pattern = (std::filesystem::temp_directory_path() / "kastero-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

WorkingDir::WorkingDir() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path());
}

// Runs before the TempDir destructor, so the process has left the folder when it is removed; the
// error code keeps a failure from throwing here.
WorkingDir::~WorkingDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  return std::filesystem::exists(path);
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kastero::testing
