#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/folder.hpp"

namespace kastero {

// Drops every record that carries the account number (its first four
// bytes) from the folder's record file `name`, keeping the order of the
// others, through temp.dat. The file is only ever replaced whole, by a
// rename, so at any moment it holds either all its old records or all its
// new ones. A file that exists but cannot be read is left alone; a missing
// one comes out empty. False when the file was not changed, and also when
// the new file took its place but the folder could not be flushed after,
// so that the change may not outlast a power cut.
[[nodiscard]] bool remove_account_records(const Folder& folder, std::string_view name,
                                          std::size_t record_size, std::int32_t account);

// The same in two halves, for a save that flushes several files side by
// side: first NAME.new is made beside NAME, with every record but the
// account's, written but not flushed; then, once the caller has put its
// data on disk, it takes NAME's place. Flushing the folder after is the
// caller's too.
[[nodiscard]] bool prepare_removal(const Folder& folder, std::string_view name,
                                   std::size_t record_size, std::int32_t account);
[[nodiscard]] bool install_removal(const Folder& folder, std::string_view name);

}  // namespace kastero
