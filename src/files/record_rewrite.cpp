/*
 * Overwrites one fixed-size record and syncs it before reporting success; the old bytes come from
 * the caller, as nothing is read here.
 */
#include "files/record_rewrite.hpp"

#include "files/file_system.hpp"
#include "files/open_file.hpp"

namespace kastero {

bool rewrite_whole_record(const char* file_name, std::uint64_t index,
                          const unsigned char* new_record, const unsigned char* old_record,
                          std::size_t record_size) {
  FileSystem& fs = file_system();
  OpenFile file(file_name, OpenMode::update);
  if (!file.ok()) return false;
  std::uint64_t offset = index * record_size;
  if (!fs.seek(file.handle(), offset)) return false;
  if (!fs.write(file.handle(), new_record, record_size) || !fs.sync(file.handle())) {
    // The failed write may have moved the position into or past the record, so it seeks back
    // first. Even a successful restore returns false.
    if (fs.seek(file.handle(), offset) && fs.write(file.handle(), old_record, record_size))
      (void)fs.sync(file.handle());
    return false;
  }
  // Once synced the record is in; a failing close cannot take it back.
  file.close();
  return true;
}

}  // namespace kastero
