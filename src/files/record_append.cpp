#include "files/record_append.hpp"

#include <cstdint>

#include "files/file_system.hpp"
#include "files/fragments.hpp"
#include "files/open_file.hpp"

namespace kastero {

bool append_whole_record(const char* file_name, const unsigned char* record,
                         std::size_t record_size) {
  FileSystem& fs = file_system();
  OpenFile file(file_name, OpenMode::append);
  if (!file.ok()) return false;
  std::int64_t length = fs.size(file.handle());
  if (length < 0) return false;
  // A file this call may have created needs its name on disk before its
  // data is worth anything.
  if (length == 0 && !sync_working_directory()) return false;
  std::uint64_t whole =
      static_cast<std::uint64_t>(length) - static_cast<std::uint64_t>(length) % record_size;
  if (whole != static_cast<std::uint64_t>(length) &&
      (!keep_trailing_fragment(file_name, record_size) || !fs.truncate(file.handle(), whole)))
    return false;
  if (!fs.write(file.handle(), record, record_size) || !fs.sync(file.handle())) {
    // Take back whatever part of the record got in, so no fragment is left.
    if (fs.truncate(file.handle(), whole)) (void)fs.sync(file.handle());
    return false;
  }
  // Once synced the record is in; a failing close cannot take it back.
  file.close();
  return true;
}

}  // namespace kastero
