#include "files/record_removal.hpp"

#include <string>
#include <string_view>

#include "files/block_writer.hpp"
#include "files/fragments.hpp"
#include "files/little_endian.hpp"
#include "files/open_file.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

namespace {

// Copies the records of `from` that `keep` accepts into a file made anew
// and puts it on stable storage. The count of records copied goes to
// `copied`. False unless every record of `from` was read and all copies
// are on disk.
template <class Keep>
bool copy_records(const Folder& folder, std::string_view from, std::string_view to,
                  std::size_t record_size, Keep keep, std::uint64_t& copied, bool flush) {
  RecordScanner in(folder, from, record_size);
  if (in.failed()) return false;
  OpenFile out_file(folder, to, OpenMode::rewrite);
  if (!out_file.ok()) return false;
  BlockWriter out(out_file);
  copied = 0;
  while (const unsigned char* record = in.next()) {
    if (!keep(record)) continue;
    if (!out.put(record, record_size)) return false;
    ++copied;
  }
  return !in.failed() && out.flush() && (!flush || out_file.sync()) && out_file.close();
}

// NAME.new from NAME without the account's records, flushed when asked.
bool make_fresh_file(const Folder& folder, std::string_view name, std::size_t record_size,
                     std::int32_t account, bool flush) {
  // The new file holds whole records only: a fragment is kept aside first.
  if (!keep_trailing_fragment(folder, name, record_size)) return false;
  std::uint64_t kept = 0;
  auto other_account = [account](const unsigned char* r) { return record_account(r) != account; };
  // temp.dat is read back at once and never relied on after: no flush.
  if (!copy_records(folder, name, scratch_file_name, record_size, other_account, kept, false))
    return false;
  // The new file is built beside the old one from temp.dat and only then
  // takes its place; a temp.dat that does not read back whole stops it.
  std::uint64_t copied = 0;
  auto every = [](const unsigned char*) { return true; };
  return copy_records(folder, scratch_file_name, fresh_file_name(name), record_size, every, copied,
                      flush) &&
         copied == kept;
}

}  // namespace

bool prepare_removal(const Folder& folder, std::string_view name, std::size_t record_size,
                     std::int32_t account) {
  return make_fresh_file(folder, name, record_size, account, false);
}

bool install_removal(const Folder& folder, std::string_view name) {
  return folder.fs().rename(folder.path(fresh_file_name(name)).c_str(), folder.path(name).c_str());
}

bool remove_account_records(const Folder& folder, std::string_view name, std::size_t record_size,
                            std::int32_t account) {
  // The new file is on disk before its name takes the old one's place.
  if (!make_fresh_file(folder, name, record_size, account, true) || !install_removal(folder, name))
    return false;
  // Every later read sees the new file now, but only a flushed folder keeps
  // it so through a power cut: until then the change is not made for good.
  return folder.sync();
}

}  // namespace kastero
