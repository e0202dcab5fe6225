#pragma once
// Whole-file steps of a backup, through the seam. Each gives back what went
// wrong, in words, or nothing when it worked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kastero::back_office {

using Problem = std::optional<std::string>;

// Copies the bytes of `from` into `to`, made or cut to length 0 first;
// `copied` gets their count.
Problem copy_file(const std::string& from, const std::string& to, std::uint64_t& copied);
// The whole file into memory; `missing` tells a file that is not there
// (then `into` is empty and nothing is wrong).
Problem read_whole_file(const std::string& from, std::vector<unsigned char>& into, bool& missing);
// The bytes into `to`, made or cut to length 0 first.
Problem write_whole_file(const std::string& to, const std::vector<unsigned char>& bytes);
// Reads the file back and compares it with the bytes it should hold.
Problem compare_file(const std::string& copy, const std::vector<unsigned char>& bytes);
// Reads both files back and compares them byte for byte.
Problem compare_files(const std::string& original, const std::string& copy);
// Puts the file's data, or a folder's names, on stable storage.
Problem sync_file(const std::string& path);
Problem sync_folder(const std::string& path);
// Makes the folder, with no access for others, when it is not there; its
// name is on disk before this returns.
Problem make_folder(const std::string& path);
// Replaces `to` by `from` in one step.
Problem rename_file(const std::string& from, const std::string& to);

}  // namespace kastero::back_office
