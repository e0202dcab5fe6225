#include "files/file_system.hpp"

#include "files/open_file.hpp"
#include "files/posix_file_system.hpp"

namespace kastero {

namespace {
FileSystem* bound_file_system = nullptr;
}

FileSystem& file_system() {
  return bound_file_system != nullptr ? *bound_file_system : posix_file_system();
}

void bind_file_system(FileSystem* fs) {
  bound_file_system = fs;
}

bool sync_working_directory() {
  OpenFile folder(".", OpenMode::directory);
  return folder.ok() && file_system().sync(folder.handle()) && folder.close();
}

}  // namespace kastero
