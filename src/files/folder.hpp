#pragma once
// A folder book's place: the folder and the file seam it is reached
// through, one value handed to everything that touches its files. Every
// file a book keeps in its folder is named here and nowhere else; the
// names are those of older installations, which share the folders.

#include <string>
#include <string_view>

#include "files/file_system.hpp"

namespace kastero {

inline constexpr const char* master_file_name = "INITIAL.DAT";       // the accounts
inline constexpr const char* ledger_file_name = "KASTERO.DAT";       // their entries
inline constexpr const char* trail_file_name = "KASTERO.LOG";        // the audit trail
inline constexpr const char* stock_file_name = "KASTERO.STK";        // what the trail began from
inline constexpr const char* journal_file_name = "KASTERO.JNL";      // the save under way
inline constexpr const char* data_lock_file_name = "KASTERO.LCK";    // held while a save writes
inline constexpr const char* turns_file_name = "KASTERO.TRN";        // counters' turns at it
inline constexpr const char* fragments_file_name = "FRAGMENTS.DAT";  // torn ends kept aside
inline constexpr const char* scratch_file_name = "temp.dat";         // of every removal
inline constexpr const char* backup_mark_file_name = "KASTERO.BKP";  // what makes a backup
inline constexpr const char* trail_mark_file_name = "KASTERO.TRM";   // how far the trail reached

// NAME.new: a data file made anew beside NAME, to take its place.
inline std::string fresh_file_name(std::string_view name) {
  return std::string(name) + ".new";
}
// NAME.part: a file the back office writes whole before it takes NAME's place.
inline std::string part_file_name(std::string_view name) {
  return std::string(name) + ".part";
}

class Folder {
 public:
  // `dir` as it was named; empty or "." for the working directory.
  Folder(FileSystem& fs, std::string dir) : fs_(&fs), dir_(std::move(dir)) {}

  FileSystem& fs() const { return *fs_; }
  const std::string& dir() const { return dir_; }
  // A file of the folder as the seam opens it: the bare name in the
  // working directory.
  std::string path(std::string_view name) const;
  // The folder itself, for the seam's directory opens.
  std::string self() const { return dir_.empty() ? "." : dir_; }
  // Puts the names of files made or renamed in the folder on stable storage.
  [[nodiscard]] bool sync() const;

 private:
  FileSystem* fs_;
  std::string dir_;
};

}  // namespace kastero
