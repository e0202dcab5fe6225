#include "folder_pair.hpp"

#include <string>

namespace kastero::back_office {

namespace {

std::string part_name(const std::string& path) {
  return path + ".part";
}

}  // namespace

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

Problem install_pair_parts(const DataFolder& to) {
  const std::string finals[2] = {to.master_path(), to.ledger_path()};
  for (const std::string& f : finals)
    if (Problem p = sync_file(part_name(f))) return p;
  for (const std::string& f : finals)
    if (Problem p = rename_file(part_name(f), f)) return p;
  return sync_folder(to.dir());
}

}  // namespace kastero::back_office
