#include "trail_source.hpp"

#include "book/audit_trail.hpp"
#include "book/folder_trail.hpp"
#include "file_copy.hpp"

namespace kastero::back_office {

namespace {

// How many of the snapshot's bytes are accounts: the stock-taking says.
std::optional<uint64_t> stock_accounts(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  return kastero::stock_accounts(lines[0]);
}

}  // namespace

std::optional<std::string> read_folder_trail(const DataFolder& folder,
                                             std::vector<std::string>& lines,
                                             std::optional<ReplayedBook>& stock) {
  const std::string trail = folder.path(trail_file_name);
  if (!each_trail_line(trail.c_str(), [&](std::string_view l) { lines.emplace_back(l); }))
    return trail;
  const std::optional<uint64_t> accounts = stock_accounts(lines);
  if (!accounts) return std::nullopt;
  const std::string path = folder.path(stock_file_name);
  Bytes bytes;
  bool missing = false;
  if (read_whole_file(path, bytes, missing)) return path;
  if (!bytes.empty()) stock = split_snapshot(bytes, *accounts);
  return std::nullopt;
}

std::optional<TrailRead> read_trail(const BookSource& book, std::ostream& err) {
  if (book.is_database()) {
    TrailImages images;
    std::string reason;
    if (!read_trail_images(book.name(), images, reason)) {
      tell_unreadable_database(book, reason, err);
      return std::nullopt;
    }
    TrailRead read{std::move(images.lines), std::move(images.book.master),
                   std::move(images.book.ledger), std::nullopt};
    if (stock_accounts(read.lines))
      read.stock = ReplayedBook{std::move(images.stock.master), std::move(images.stock.ledger)};
    return read;
  }
  const DataFolder& folder = book.folder();
  if (!folder.usable(err)) return std::nullopt;
  std::string unreadable;
  std::optional<TrailRead> read = read_consistently(folder, err, [&]() -> std::optional<TrailRead> {
    TrailRead r;
    if (std::optional<std::string> path = read_folder_trail(folder, r.lines, r.stock)) {
      unreadable = std::move(*path);
      return std::nullopt;
    }
    for (auto [path, into] :
         {std::pair{folder.master_path(), &r.master}, std::pair{folder.ledger_path(), &r.ledger}}) {
      bool missing = false;
      if (read_whole_file(path, *into, missing)) {
        unreadable = path;
        return std::nullopt;
      }
    }
    return r;
  });
  if (!read && !unreadable.empty()) err << "kastero-files: cannot read " << unreadable << '\n';
  return read;
}

}  // namespace kastero::back_office
