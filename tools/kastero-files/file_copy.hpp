#pragma once
// Whole-file steps of a backup, on files of folders, through each folder's
// seam. Each gives back what went wrong, in words, or nothing when it
// worked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder.hpp"

namespace kastero::back_office {

using Problem = std::optional<std::string>;

// Copies the bytes of one folder's file `from` into another's `to`, made or
// cut to length 0 first; `copied` gets their count.
Problem copy_file(const Folder& from_folder, std::string_view from, const Folder& to_folder,
                  std::string_view to, std::uint64_t& copied);
// The whole file into memory; `missing` tells a file that is not there
// (then `into` is empty and nothing is wrong).
Problem read_whole_file(const Folder& folder, std::string_view name,
                        std::vector<unsigned char>& into, bool& missing);
// The bytes into the file, made or cut to length 0 first.
Problem write_whole_file(const Folder& folder, std::string_view name,
                         const std::vector<unsigned char>& bytes);
// Reads the file back and compares it with the bytes it should hold.
Problem compare_file(const Folder& folder, std::string_view name,
                     const std::vector<unsigned char>& bytes);
// Reads both files back and compares them byte for byte.
Problem compare_files(const Folder& original_folder, std::string_view original,
                      const Folder& copy_folder, std::string_view copy);
// Puts the file's data, or the folder's names, on stable storage.
Problem sync_file(const Folder& folder, std::string_view name);
Problem sync_folder(const Folder& folder);
// Makes the folder, with no access for others, when it is not there; its
// name is on disk before this returns.
Problem make_folder(const Folder& folder);
// Replaces `to` by `from` in one step.
Problem rename_file(const Folder& folder, std::string_view from, std::string_view to);

}  // namespace kastero::back_office
