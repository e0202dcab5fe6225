/*
 * Joins file names to the folder and syncs it through a directory handle.
 */
#include "files/folder.hpp"

#include "files/open_file.hpp"

namespace kastero {

std::string Folder::path(std::string_view name) const {
  if (dir_.empty() || dir_ == ".") return std::string(name);
  std::string path = dir_;
  // Both "data" and "data/" give "data/temp.dat" for temp.dat.
  if (path.back() != '/') path += '/';
  return path += name;
}

bool Folder::sync() const {
  OpenFile folder(fs(), self(), OpenMode::directory);
  return folder.ok() && folder.sync() && folder.close();
}

}  // namespace kastero
