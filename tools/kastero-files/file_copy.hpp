#pragma once
// Whole-file steps of a backup, through the seam. Each gives back what went
// wrong, in words, or nothing when it worked.

#include <cstdint>
#include <optional>
#include <string>

namespace kastero::back_office {

using Problem = std::optional<std::string>;

// Copies the bytes of `from` into `to`, made or cut to length 0 first;
// `copied` gets their count.
Problem copy_file(const std::string& from, const std::string& to, std::uint64_t& copied);
// Reads both files back and compares them byte for byte.
Problem compare_files(const std::string& original, const std::string& copy);
// Puts the file's data, or a folder's names, on stable storage.
Problem sync_file(const std::string& path);
Problem sync_folder(const std::string& path);
// Replaces `to` by `from` in one step.
Problem rename_file(const std::string& from, const std::string& to);

}  // namespace kastero::back_office
