#pragma once
// A folder book in a fresh folder of its own: the book most screen and
// save tests run on.

#include "book/folder_book.hpp"
#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {

struct BookFolder {
  explicit BookFolder(FileSystem& fs = posix_file_system())
      : folder(dir.folder(fs)), book(folder) {}
  BookFolder(const BookFolder&) = delete;
  BookFolder& operator=(const BookFolder&) = delete;

  TempDir dir;
  Folder folder;
  FolderBook book;
};

}  // namespace kastero::testing
