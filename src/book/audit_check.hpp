#pragma once
// The audit of a book: the trail whole (every line a record, each carrying
// its own hash and the hash of the line before, numbered in order), and the
// data files exactly what the trail's records leave, replayed from the
// first to the last.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"

namespace kastero {

struct AuditFinding {
  uint64_t record = 0;  // the trail's record it is about, from 1; 0 for the files
  std::string text;
};

// What the trail's records leave: the master file's and the ledger's bytes.
struct ReplayedBook {
  std::vector<unsigned char> master;
  std::vector<unsigned char> ledger;
};

// Checks the lines (without their newlines) and replays them, from the
// snapshot that a stock-taking record refers to (KASTERO.STK of a folder)
// when there is one.
std::vector<AuditFinding> audit_trail_lines(const std::vector<std::string>& lines,
                                            const ReplayedBook* stock_snapshot = nullptr,
                                            ReplayedBook* replayed = nullptr);

// The same, then the book's files against what the trail leaves.
std::vector<AuditFinding> audit_book(const std::vector<std::string>& lines,
                                     const std::vector<unsigned char>& master,
                                     const std::vector<unsigned char>& ledger,
                                     const ReplayedBook* stock_snapshot = nullptr);

// A folder's snapshot as KASTERO.STK holds it, split by the counts of the
// stock-taking: nothing when there is no such file.
std::optional<ReplayedBook> split_snapshot(const std::vector<unsigned char>& bytes,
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
