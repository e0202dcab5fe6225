/*
 * Builds the paths of the data files in one folder and checks, before a command reads there, that
 * the folder opens and that first_unplain_file names nothing in it.
 */
#include "data_folder.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include "book/folder_guard.hpp"
#include "book/pg_password.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero::back_office {

// Adds a slash only when dir_ does not end in one: "data" and "data/" both give "data/x" for x. An
// empty dir_ or "." gives the bare name, relative to the working directory.
std::string DataFolder::path(const char* name) const {
  if (dir_.empty() || dir_ == ".") return name;
  return dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
}

std::string DataFolder::master_path() const {
  return path(master_file_name);
}

std::string DataFolder::ledger_path() const {
  return path(ledger_file_name);
}

bool DataFolder::usable(std::ostream& err) const {
  OpenFile folder(dir_.empty() ? "." : dir_.c_str(), OpenMode::directory);
  if (folder.ok()) {
    const std::optional<std::string> refused = first_unplain_file(dir_);
    if (!refused) return true;
    err << "kastero-files: " << shown_address(*refused)
        << " is not a plain file (a link, FIFO, device or folder); it is never opened\n";
    return false;
  }
  // The name may be key=value settings with a password, from KASTERO_BOOK.
  err << "kastero-files: cannot open the folder " << shown_address(dir_) << ": "
      << (folder.missing() ? "no such folder" : std::strerror(errno)) << '\n';
  return false;
}

}  // namespace kastero::back_office
