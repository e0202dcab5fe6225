#include "trail_source.hpp"

#include "book/audit_trail.hpp"
#include "book/folder_trail.hpp"
#include "files/file_system.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

namespace {

// A whole file's bytes; empty for a missing one, nothing when unreadable.
std::optional<Bytes> whole_file(const std::string& path) {
  OpenFile file(path.c_str(), OpenMode::read);
  if (file.missing()) return Bytes{};
  if (!file.ok()) return std::nullopt;
  const std::int64_t length = file_system().size(file.handle());
  if (length < 0) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(length));
  if (!read_exactly(file.handle(), bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

// How many of the snapshot's bytes are accounts: the stock-taking says.
std::optional<uint64_t> stock_accounts(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  return kastero::stock_accounts(lines[0]);
}

}  // namespace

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
    const std::string trail = folder.path(trail_file_name);
    if (!each_trail_line(trail.c_str(), [&](std::string_view l) { r.lines.emplace_back(l); })) {
      unreadable = trail;
      return std::nullopt;
    }
    for (auto [path, into] :
         {std::pair{folder.master_path(), &r.master}, std::pair{folder.ledger_path(), &r.ledger}}) {
      std::optional<Bytes> bytes = whole_file(path);
      if (!bytes) {
        unreadable = path;
        return std::nullopt;
      }
      *into = std::move(*bytes);
    }
    if (const std::optional<uint64_t> accounts = stock_accounts(r.lines)) {
      const std::string path = folder.path(stock_file_name);
      const std::optional<Bytes> bytes = whole_file(path);
      if (!bytes) {
        unreadable = path;
        return std::nullopt;
      }
      if (!bytes->empty()) r.stock = split_snapshot(*bytes, *accounts);
    }
    return r;
  });
  if (!read && !unreadable.empty()) err << "kastero-files: cannot read " << unreadable << '\n';
  return read;
}

}  // namespace kastero::back_office
