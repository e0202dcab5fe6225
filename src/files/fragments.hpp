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
#include <vector>

namespace kastero {

inline constexpr const char* fragments_file_name = "FRAGMENTS.DAT";

// Keeps the file's trailing fragment, if it has one, in the side file.
// True when there is none or it is kept; false when it could not be kept
// (then nothing may cut it).
[[nodiscard]] bool keep_trailing_fragment(const char* file_name, std::size_t record_size);
// The same for the bytes from `offset` to the end of the file (a torn last
// line of a text file).
[[nodiscard]] bool keep_tail(const char* file_name, uint64_t offset);

struct KeptFragment {
  std::string file;
  uint64_t offset = 0;
  uint64_t time = 0;
  std::vector<unsigned char> bytes;
};

// Every whole entry of a side file in order, those after damage or a torn
// entry too; false when it could not be read or holds anything that is no
// entry (what was visited stands).
bool each_kept_fragment(const char* side_file,
                        const std::function<void(const KeptFragment&)>& visit);

}  // namespace kastero
