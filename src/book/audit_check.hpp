#pragma once
// The audit of a book: the trail whole (every line a record, each carrying
// its own hash and the hash of the line before, numbered in order), each
// record's sums the counter's (trail_arithmetic.hpp), and the data files
// exactly what the trail's records leave, replayed from the first to the
// last (book_comparison.hpp: the ledger account by account).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/book_image.hpp"

namespace kastero {

struct AuditFinding {
  uint64_t record = 0;  // the trail's record it is about, from 1; 0 for the files
  std::string text;
};

// The book as the trail's records leave it, one record after another from
// the first: the one replay of every kind of change, for the audit and the
// reports alike.
class TrailReplay {
 public:
  // From the snapshot that a stock-taking record refers to, when there is one.
  explicit TrailReplay(const FileImages* stock_snapshot = nullptr) : snapshot_(stock_snapshot) {}

  // Replays the record, the n-th line of the trail; what of it the book so
  // far does not bear out is a finding. Gives whose account it changes:
  // the number of the record that opened it, or of the stock-taking the
  // trail begins with for an account the book held then; 0 for a
  // stock-taking, or where the trail does not say.
  uint64_t replay(const TrailRecord& record, uint64_t n, std::vector<AuditFinding>& findings);

  // The master file's and the ledger's bytes as the records so far leave them.
  FileImages book() const;

 private:
  using Bytes = std::vector<unsigned char>;
  uint64_t holder_of(const TrailRecord& record);
  std::vector<Bytes>::iterator find(int32_t account);

  const FileImages* snapshot_;
  std::vector<Bytes> accounts_, entries_;  // in file order
  // Each number's holder since its last opening or closing (0: none).
  std::map<int32_t, uint64_t> holders_;
  uint64_t stock_holder_ = 0;  // the stock-taking that begins the trail, if one does
  bool begun_ = false;
};

// Checks the lines (without their newlines) and replays them, from the
// snapshot that a stock-taking record refers to (KASTERO.STK of a folder)
// when there is one.
std::vector<AuditFinding> audit_trail_lines(const std::vector<std::string>& lines,
                                            const FileImages* stock_snapshot = nullptr,
                                            FileImages* replayed = nullptr);

// The same, then the book's files against what the trail leaves.
std::vector<AuditFinding> audit_book(const std::vector<std::string>& lines,
                                     const std::vector<unsigned char>& master,
                                     const std::vector<unsigned char>& ledger,
                                     const FileImages* stock_snapshot = nullptr);

// All of the audit of a book read whole: its trail, the book against it,
// and a database's head row.
std::vector<AuditFinding> audit(const BookImage& image);

// A folder's snapshot as KASTERO.STK holds it, split by the counts of the
// stock-taking: nothing when it does not split so.
std::optional<FileImages> split_snapshot(const std::vector<unsigned char>& bytes,
                                         uint64_t accounts);

// How many accounts the stock-taking a trail begins with says it found:
// nothing when its first line is none or gives no whole count.
std::optional<uint64_t> stock_accounts(std::string_view first_line);

// A database's head row (audit_head: how many records, the hash of the
// last), from which the next save numbers and links its record, against
// where the lines end; `head` is nothing when the table has no row.
std::vector<AuditFinding> audit_head(const std::vector<std::string>& lines,
                                     const std::optional<TrailEnd>& head);

}  // namespace kastero
