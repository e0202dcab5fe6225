#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kastero {

// The scratch file of every removal; it keeps the records of the last one.
inline constexpr const char* scratch_file_name = "temp.dat";

// Drops every record that carries the account number (its first four
// bytes) from a record file, keeping the order of the others, through
// temp.dat. The file is only ever replaced whole, by a rename, so at any
// moment it holds either all its old records or all its new ones. A file
// that exists but cannot be read is left alone; a missing one comes out
// empty. False when the file was not changed, and also when the new file
// took its place but the folder could not be flushed after, so that the
// change may not outlast a power cut.
[[nodiscard]] bool remove_account_records(const char* file_name, std::size_t record_size,
                                          std::int32_t account);

// The same in two halves, for a save that flushes several files side by
// side: first NAME.new is made beside NAME, with every record but the
// account's, written but not flushed; then, once the caller has put its
// data on disk, it takes NAME's place. Flushing the folder after is the
// caller's too.
std::string fresh_file_name(const char* file_name);
[[nodiscard]] bool prepare_removal(const char* file_name, std::size_t record_size,
                                   std::int32_t account);
[[nodiscard]] bool install_removal(const char* file_name);

}  // namespace kastero
