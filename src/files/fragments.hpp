#pragma once
// A trailing fragment of a record file (the remains of a torn write, or of
// damage) is never just cut: before anything cuts it, its bytes go to the
// side file FRAGMENTS.DAT, with the file's name, its offset and the time,
// and are on stable storage there.
//
// Side file layout, one entry after another, little-endian:
//   0  "KFRG"
//   4  uint64 time (seconds since 1970, UTC)
//  12  uint64 offset of the fragment in its file
//  20  uint32 length of the file name, n
//  24  uint32 length of the fragment, m
//  28  n bytes of the name, then m bytes of the fragment
//  28+n+m  uint32 FNV-1a of everything before it in the entry

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder.hpp"

namespace kastero {

// Keeps the trailing fragment of the folder's file `name`, if it has one,
// in the folder's side file. True when there is none or it is kept; false
// when it could not be kept (then nothing may cut it).
[[nodiscard]] bool keep_trailing_fragment(const Folder& folder, std::string_view name,
                                          std::size_t record_size);
// The same for the bytes from `offset` to the end of the file (a torn last
// line of a text file).
[[nodiscard]] bool keep_tail(const Folder& folder, std::string_view name, uint64_t offset);

struct KeptFragment {
  std::string file;
  uint64_t offset = 0;
  uint64_t time = 0;
  std::vector<unsigned char> bytes;
};

// Every whole entry of the folder's side file in order, those after damage
// or a torn entry too; false when it could not be read or holds anything
// that is no entry (what was visited stands).
bool each_kept_fragment(const Folder& folder,
                        const std::function<void(const KeptFragment&)>& visit);

}  // namespace kastero
