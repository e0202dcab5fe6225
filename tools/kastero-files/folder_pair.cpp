/*
 * Fills .part files in a target folder and swaps them in for the files in use. The copy and write
 * functions make and verify the parts, from another folder or from memory; the install functions
 * expect those parts to be there already, so they come second. TrailParts carries from the first
 * step to install_backup_parts which trail files were made. The first Problem ends a function at
 * once and leaves the parts made so far where they are.
 */
#include "folder_pair.hpp"

#include <string>

#include "side_files.hpp"

namespace kastero::back_office {

Problem copy_pair_parts(const Folder& from, const Folder& to, PairSizes& sizes) {
  const std::pair<const char*, std::uint64_t*> files[] = {{master_file_name, &sizes.master},
                                                          {ledger_file_name, &sizes.ledger}};
  for (const auto& [name, copied] : files) {
    const std::string part = part_file_name(name);
    if (Problem p = copy_file(from, name, to, part, *copied)) return p;
    if (Problem p = compare_files(from, name, to, part)) return p;
  }
  return std::nullopt;
}

Problem write_pair_parts(const Folder& to, const std::vector<unsigned char>& master,
                         const std::vector<unsigned char>& ledger) {
  const std::pair<const char*, const std::vector<unsigned char>*> files[] = {
      {master_file_name, &master}, {ledger_file_name, &ledger}};
  for (const auto& [name, bytes] : files) {
    const std::string part = part_file_name(name);
    if (Problem p = write_whole_file(to, part, *bytes)) return p;
    if (Problem p = compare_file(to, part, *bytes)) return p;
  }
  return std::nullopt;
}

Problem copy_trail_parts(const Folder& from, const Folder& to, TrailParts& parts) {
  const struct {
    const char* name;
    bool* has;
    std::uint64_t* bytes;
  } files[] = {{trail_file_name, &parts.trail, &parts.trail_bytes},
               {stock_file_name, &parts.stock, &parts.stock_bytes}};
  for (const auto& f : files) {
    const std::string part = part_file_name(f.name);
    *f.has = file_exists(from, f.name);
    // A file the source lacks is only marked absent: its size stays as the caller had it.
    if (!*f.has) continue;
    if (Problem p = copy_file(from, f.name, to, part, *f.bytes)) return p;
    if (Problem p = compare_files(from, f.name, to, part)) return p;
  }
  return std::nullopt;
}

Problem write_trail_parts(const Folder& to, const std::vector<std::string>& lines,
                          const std::vector<unsigned char>& stock_master,
                          const std::vector<unsigned char>& stock_ledger, TrailParts& parts) {
  // Cleared first, so that flags from an earlier use cannot make the install step look for parts
  // not written here.
  parts = {};
  // Without lines there is no trail, and the snapshot images are then ignored too.
  if (lines.empty()) return std::nullopt;
  std::vector<unsigned char> trail;
  for (const std::string& line : lines) {
    trail.insert(trail.end(), line.begin(), line.end());
    trail.push_back('\n');
  }
  // The two images are joined with nothing to mark where the ledger's begins.
  std::vector<unsigned char> stock = stock_master;
  stock.insert(stock.end(), stock_ledger.begin(), stock_ledger.end());
  const struct {
    const char* name;
    const std::vector<unsigned char>* bytes;
    bool* has;
    std::uint64_t* size;
  } files[] = {{trail_file_name, &trail, &parts.trail, &parts.trail_bytes},
               {stock_file_name, &stock, &parts.stock, &parts.stock_bytes}};
  for (const auto& f : files) {
    // An empty snapshot keeps its flag false, so install_backup_parts treats it as one the book
    // has not.
    if (f.bytes->empty()) continue;
    const std::string part = part_file_name(f.name);
    if (Problem p = write_whole_file(to, part, *f.bytes)) return p;
    if (Problem p = compare_file(to, part, *f.bytes)) return p;
    *f.has = true;
    *f.size = f.bytes->size();
  }
  return std::nullopt;
}

Problem install_parts(const Folder& to, const std::vector<std::string>& finals) {
  for (const std::string& f : finals)
    if (Problem p = sync_file(to, part_file_name(f))) return p;
  // Renaming starts only once every part is synced, so a failed sync leaves all the old files in
  // place. A failed rename leaves the earlier finals new and the later ones old.
  for (const std::string& f : finals)
    if (Problem p = rename_file(to, part_file_name(f), f)) return p;
  return sync_folder(to);
}

Problem install_pair_parts(const Folder& to) {
  return install_parts(to, {master_file_name, ledger_file_name});
}

Problem install_backup_parts(const Folder& to, const TrailParts& trail) {
  std::vector<std::string> finals{master_file_name, ledger_file_name};
  const std::pair<const char*, bool> trail_files[] = {{trail_file_name, trail.trail},
                                                      {stock_file_name, trail.stock}};
  for (const auto& [name, has] : trail_files) {
    if (has) {
      finals.emplace_back(name);
    } else if (file_exists(to, name)) {
      // The empty file goes through a part as well, so the old one stays until its turn to be
      // renamed. With a trail but no snapshot, and an old snapshot in the folder, the order is
      // master, ledger, trail, emptied snapshot.
      if (Problem p = write_whole_file(to, part_file_name(name), {})) return p;
      finals.emplace_back(name);
    }
  }
  return install_parts(to, finals);
}

}  // namespace kastero::back_office
