#pragma once
// The folder whose data files a command reads, and the one way it reads
// them: as a consistent pair, never while a counter is saving there.

#include <ostream>
#include <string>

#include "files/data_lock.hpp"

namespace kastero::back_office {

class DataFolder {
 public:
  explicit DataFolder(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  // The path of a file in the folder, for the seam.
  std::string path(const char* name) const;
  std::string master_path() const;
  std::string ledger_path() const;
  std::string lock_path() const { return path(data_lock_file_name); }
  // The folder can be opened; says why not on err.
  bool usable(std::ostream& err) const;

 private:
  std::string dir_;
};

// Runs read() under the shared data lock and gives back what it returned.
// The result must be all that the command shows, held in memory, and shown
// only afterwards: a reader that waits for its output (a pager, a full
// pipe) must never hold a counter's save up. In a folder without the lock
// file the read runs unguarded; if a counter made the lock file meanwhile
// it may have been saving, so the read runs again, under the lock.
template <class Read>
auto read_consistently(const DataFolder& folder, std::ostream& err, Read read) {
  const std::string lock_path = folder.lock_path();
  for (;;) {
    SharedDataLock lock(lock_path.c_str());
    if (!lock.held() && !lock.missing())
      err << "kastero-files: warning: cannot take the data lock " << lock_path
          << "; reading without it\n";
    auto result = read();
    if (!lock.missing() || !data_lock_file_exists(lock_path.c_str())) return result;
  }
}

}  // namespace kastero::back_office
