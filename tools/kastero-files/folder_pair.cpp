#include "folder_pair.hpp"

#include <string>

#include "book/audit_trail.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

std::string part_name(const std::string& path) {
  return path + ".part";
}

Problem copy_pair_parts(const DataFolder& from, const DataFolder& to, PairSizes& sizes) {
  const std::string files[2][2] = {{from.master_path(), to.master_path()},
                                   {from.ledger_path(), to.ledger_path()}};
  std::uint64_t* copied[2] = {&sizes.master, &sizes.ledger};
  for (int i = 0; i < 2; ++i) {
    if (Problem p = copy_file(files[i][0], part_name(files[i][1]), *copied[i])) return p;
    if (Problem p = compare_files(files[i][0], part_name(files[i][1]))) return p;
  }
  return std::nullopt;
}

Problem write_pair_parts(const DataFolder& to, const std::vector<unsigned char>& master,
                         const std::vector<unsigned char>& ledger) {
  const std::pair<std::string, const std::vector<unsigned char>*> files[] = {
      {part_name(to.master_path()), &master}, {part_name(to.ledger_path()), &ledger}};
  for (const auto& [path, bytes] : files) {
    if (Problem p = write_whole_file(path, *bytes)) return p;
    if (Problem p = compare_file(path, *bytes)) return p;
  }
  return std::nullopt;
}

Problem copy_trail_parts(const DataFolder& from, const DataFolder& to, TrailParts& parts) {
  const struct {
    const char* name;
    bool* has;
    std::uint64_t* bytes;
  } files[] = {{trail_file_name, &parts.trail, &parts.trail_bytes},
               {stock_file_name, &parts.stock, &parts.stock_bytes}};
  for (const auto& f : files) {
    const std::string original = from.path(f.name), part = part_name(to.path(f.name));
    *f.has = file_exists(original);
    if (!*f.has) continue;
    if (Problem p = copy_file(original, part, *f.bytes)) return p;
    if (Problem p = compare_files(original, part)) return p;
  }
  return std::nullopt;
}

Problem write_trail_parts(const DataFolder& to, const std::vector<std::string>& lines,
                          const std::vector<unsigned char>& stock_master,
                          const std::vector<unsigned char>& stock_ledger, TrailParts& parts) {
  parts = {};
  if (lines.empty()) return std::nullopt;
  std::vector<unsigned char> trail;
  for (const std::string& line : lines) {
    trail.insert(trail.end(), line.begin(), line.end());
    trail.push_back('\n');
  }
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
    if (f.bytes->empty()) continue;
    const std::string part = part_name(to.path(f.name));
    if (Problem p = write_whole_file(part, *f.bytes)) return p;
    if (Problem p = compare_file(part, *f.bytes)) return p;
    *f.has = true;
    *f.size = f.bytes->size();
  }
  return std::nullopt;
}

Problem install_parts(const DataFolder& to, const std::vector<std::string>& finals) {
  for (const std::string& f : finals)
    if (Problem p = sync_file(part_name(f))) return p;
  for (const std::string& f : finals)
    if (Problem p = rename_file(part_name(f), f)) return p;
  return sync_folder(to.dir());
}

Problem install_pair_parts(const DataFolder& to) {
  return install_parts(to, {to.master_path(), to.ledger_path()});
}

Problem install_backup_parts(const DataFolder& to, const TrailParts& trail) {
  std::vector<std::string> finals{to.master_path(), to.ledger_path()};
  const std::pair<const char*, bool> trail_files[] = {{trail_file_name, trail.trail},
                                                      {stock_file_name, trail.stock}};
  for (const auto& [name, has] : trail_files) {
    const std::string path = to.path(name);
    if (has) {
      finals.push_back(path);
    } else if (file_exists(path)) {
      if (Problem p = write_whole_file(part_name(path), {})) return p;
      finals.push_back(path);
    }
  }
  return install_parts(to, finals);
}

}  // namespace kastero::back_office
