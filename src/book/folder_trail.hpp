#pragma once
// KASTERO.LOG in the folder: where it stands, read under the data lock by a
// save before it writes its record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/book_image.hpp"
#include "files/folder.hpp"

namespace kastero {

struct TrailState {
  uint64_t whole_length = 0;  // up to the newline of its last whole line
  uint64_t length = 0;        // the file's, a torn last line included
  TrailEnd end;
};

// Nothing when the trail exists but cannot be read.
std::optional<TrailState> read_trail_state(const Folder& folder);

// Whether the trail, from `place` (a whole length it had) to where it ends
// now, puts on record a closing of the account: the holder read at `place`
// is gone then, whoever holds the number since. Nothing when the trail
// cannot be read, or is shorter than it was: it is not the trail the
// holder was read on.
std::optional<bool> closing_since(const Folder& folder, uint64_t place, int32_t account);

// The folder's book read whole: its trail, the snapshot its stock-taking
// kept, and its data files, through the file seam. The caller holds the
// data lock (shared will do), so that they are all of one moment. The name
// of the first file that could not be read, or nothing; an unreadable
// snapshot stops nothing else.
const char* read_folder_image(const Folder& folder, BookImage& into);
// Its trail and snapshot alone, into the image's lines and stock: the name
// of the file that could not be read, or nothing.
const char* read_folder_trail(const Folder& folder, BookImage& into);

// The audit of the folder's book, read so.
std::vector<AuditFinding> audit_folder_book(const Folder& folder);

// Every whole line of the folder's trail in order, without its newline;
// false when it could not be read to the end.
bool each_trail_line(const Folder& folder, const std::function<void(std::string_view)>& visit);

}  // namespace kastero
