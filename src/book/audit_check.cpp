#include "book/audit_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "book/audit_trail.hpp"
#include "book/book_comparison.hpp"
#include "book/trail_arithmetic.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "text/json.hpp"

namespace kastero {

namespace {

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> from_hex(const json::Value* v, std::size_t size) {
  if (v == nullptr || v->text() == nullptr || v->text()->size() != 2 * size) return std::nullopt;
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = (*v->text())[2 * i + static_cast<std::size_t>(k)];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else
        return std::nullopt;
    }
    out[i] = static_cast<unsigned char>(value);
  }
  return out;
}

// The record bytes of a member: an object carrying "bytes", or null.
struct Held {
  bool present = false;
  Bytes bytes;
};
std::optional<Held> held(const json::Value* v, std::size_t size) {
  if (v == nullptr) return std::nullopt;
  if (v->is_null()) return Held{};
  std::optional<Bytes> b = from_hex(v->member("bytes"), size);
  if (!b) return std::nullopt;
  return Held{true, std::move(*b)};
}

std::optional<std::vector<Bytes>> list_of(const json::Value* v, std::size_t size) {
  if (v == nullptr || v->array() == nullptr) return std::nullopt;
  std::vector<Bytes> out;
  for (const json::Value& item : *v->array()) {
    std::optional<Bytes> b = from_hex(item.member("bytes"), size);
    if (!b) return std::nullopt;
    out.push_back(std::move(*b));
  }
  return out;
}

// A count or an account number as a line states it: one not whole or
// past the range (counts up to 2^53, where doubles still count exactly)
// is none, rather than a cast's guess.
std::optional<uint64_t> count_in(const json::Value* v) {
  const std::optional<int64_t> n = json::whole_number(v, 0, std::numeric_limits<int64_t>::max());
  if (!n) return std::nullopt;
  return static_cast<uint64_t>(*n);
}
std::optional<int32_t> account_in(const json::Value* v) {
  const std::optional<int64_t> n = json::whole_number(v, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<int32_t>(*n);
}

int32_t account_of(const Bytes& record) {
  return load_i32(record.data());
}

// The book as the records so far leave it, in file order.
struct Replay {
  std::vector<Bytes> accounts;
  std::vector<Bytes> entries;

  std::vector<Bytes>::iterator find(int32_t account) {
    return std::find_if(accounts.begin(), accounts.end(),
                        [&](const Bytes& r) { return account_of(r) == account; });
  }
};

void add(std::vector<AuditFinding>& findings, uint64_t record, std::string text) {
  findings.push_back({record, std::move(text)});
}

// Replays one record; what of it the book so far does not bear out is a
// finding.
void replay(Replay& book, const json::Value& r, uint64_t n, const ReplayedBook* snapshot,
            std::vector<AuditFinding>& findings) {
  const json::Value* change = r.member("change");
  const std::optional<int32_t> number = account_in(r.member("account"));
  const std::optional<Held> before = held(r.member("before"), AccountRecord::size);
  const std::optional<Held> after = held(r.member("after"), AccountRecord::size);
  const std::optional<std::vector<Bytes>> entries = list_of(r.member("entries"), LedgerEntry::size);
  if (change == nullptr || change->text() == nullptr || !number || !before || !after || !entries) {
    add(findings, n, "not a record of a change");
    return;
  }
  const std::string& what = *change->text();
  const int32_t account = *number;
  if (what == "stock") {
    if (n != 1) add(findings, n, "a stock-taking after the trail began");
    const json::Value* stock = r.member("stock");
    const std::optional<uint64_t> accounts =
        count_in(stock != nullptr ? stock->member("accounts") : nullptr);
    const std::optional<uint64_t> entry_count =
        count_in(stock != nullptr ? stock->member("entries") : nullptr);
    const json::Value* master_sha = stock != nullptr ? stock->member("master_sha256") : nullptr;
    const json::Value* ledger_sha = stock != nullptr ? stock->member("ledger_sha256") : nullptr;
    if (!accounts || !entry_count || master_sha == nullptr || master_sha->text() == nullptr ||
        ledger_sha == nullptr || ledger_sha->text() == nullptr) {
      add(findings, n, "a stock-taking without what it found");
      return;
    }
    if (snapshot == nullptr) {
      add(findings, n, "the snapshot of the stock-taking is missing");
      return;
    }
    // Divided, not multiplied: a count times a record's size may wrap.
    if (snapshot->master.size() % AccountRecord::size != 0 ||
        snapshot->master.size() / AccountRecord::size != *accounts ||
        snapshot->ledger.size() % LedgerEntry::size != 0 ||
        snapshot->ledger.size() / LedgerEntry::size != *entry_count ||
        sha256_hex(std::string_view(reinterpret_cast<const char*>(snapshot->master.data()),
                                    snapshot->master.size())) != *master_sha->text() ||
        sha256_hex(std::string_view(reinterpret_cast<const char*>(snapshot->ledger.data()),
                                    snapshot->ledger.size())) != *ledger_sha->text()) {
      add(findings, n, "the snapshot of the stock-taking is not what it found");
      return;
    }
    book.accounts.clear();
    book.entries.clear();
    for (std::size_t at = 0; at < snapshot->master.size(); at += AccountRecord::size)
      book.accounts.emplace_back(
          snapshot->master.begin() + static_cast<std::ptrdiff_t>(at),
          snapshot->master.begin() + static_cast<std::ptrdiff_t>(at + AccountRecord::size));
    for (std::size_t at = 0; at < snapshot->ledger.size(); at += LedgerEntry::size)
      book.entries.emplace_back(
          snapshot->ledger.begin() + static_cast<std::ptrdiff_t>(at),
          snapshot->ledger.begin() + static_cast<std::ptrdiff_t>(at + LedgerEntry::size));
    return;
  }
  auto at = book.find(account);
  const bool on_file = at != book.accounts.end();
  if (what == "open") {
    if (on_file) add(findings, n, "opens account " + std::to_string(account) + ", already open");
    if (!after->present || entries->size() != 1) {
      add(findings, n, "an opening without its record and opening entry");
      return;
    }
    book.accounts.push_back(after->bytes);
    book.entries.push_back((*entries)[0]);
    return;
  }
  if (!on_file) {
    add(findings, n, what + " of account " + std::to_string(account) + ", not open");
    return;
  }
  if (!before->present || before->bytes != *at)
    add(findings, n, "account " + std::to_string(account) + " was not as its record says before");
  if (what == "transaction" || what == "modify") {
    if (!after->present) {
      add(findings, n, "a change without the account after it");
      return;
    }
    *at = after->bytes;
    if (what == "transaction") {
      if (entries->size() != 1) add(findings, n, "a transaction without its one entry");
      for (const Bytes& e : *entries) book.entries.push_back(e);
    }
    return;
  }
  if (what == "close") {
    std::vector<Bytes> had;
    for (const Bytes& e : book.entries)
      if (account_of(e) == account) had.push_back(e);
    if (had != *entries)
      add(findings, n,
          "the closing of account " + std::to_string(account) +
              " does not list the entries it had");
    book.accounts.erase(at);
    std::erase_if(book.entries, [&](const Bytes& e) { return account_of(e) == account; });
    return;
  }
  add(findings, n, "a change of an unknown kind: " + what);
}

Bytes joined(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace

std::optional<ReplayedBook> split_snapshot(const std::vector<unsigned char>& bytes,
                                           uint64_t accounts) {
  if (accounts > bytes.size() / AccountRecord::size) return std::nullopt;
  const uint64_t master = accounts * AccountRecord::size;
  if ((bytes.size() - master) % LedgerEntry::size != 0) return std::nullopt;
  return ReplayedBook{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(master)),
                      Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(master), bytes.end())};
}

std::optional<uint64_t> stock_accounts(std::string_view first_line) {
  const std::optional<json::Value> first = json::parse(first_line);
  const json::Value* stock = first ? first->member("stock") : nullptr;
  return count_in(stock != nullptr ? stock->member("accounts") : nullptr);
}

std::vector<AuditFinding> audit_trail_lines(const std::vector<std::string>& lines,
                                            const ReplayedBook* stock_snapshot,
                                            ReplayedBook* replayed) {
  std::vector<AuditFinding> findings;
  Replay book;
  TrailArithmetic arithmetic;
  std::string previous_hash(64, '0');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const uint64_t n = i + 1;
    const std::string& line = lines[i];
    const std::optional<json::Value> record = json::parse(line);
    const std::optional<LineHashes> hashes = line_hashes(line);
    if (!record || !hashes || record->object() == nullptr) {
      add(findings, n, "not a record");
    } else {
      if (hashes->carried != hashes->computed) add(findings, n, "changed: its hash does not match");
      const json::Value* previous = record->member("previous");
      if (previous == nullptr || previous->text() == nullptr || *previous->text() != previous_hash)
        add(findings, n, "broken link: it does not follow record " + std::to_string(i));
      const json::Value* number = record->member("record");
      if (number == nullptr || number->number() == nullptr ||
          *number->number() != static_cast<double>(n))
        add(findings, n, "out of order: it is not numbered " + std::to_string(n));
      replay(book, *record, n, stock_snapshot, findings);
      arithmetic.check(n, *record, stock_snapshot, findings);
    }
    // The next record carries this one's hash; a line that carries none
    // is linked to by the hash of its bytes.
    previous_hash = hashes ? hashes->carried : sha256_hex(line);
  }
  if (replayed != nullptr) *replayed = {joined(book.accounts), joined(book.entries)};
  return findings;
}

std::vector<AuditFinding> audit_book(const std::vector<std::string>& lines,
                                     const std::vector<unsigned char>& master,
                                     const std::vector<unsigned char>& ledger,
                                     const ReplayedBook* stock_snapshot) {
  ReplayedBook replayed;
  std::vector<AuditFinding> findings = audit_trail_lines(lines, stock_snapshot, &replayed);
  // A book that held accounts before its trail began and has had no save
  // since: its first save takes stock of them.
  if (lines.empty()) {
    if (const std::size_t accounts = master.size() / AccountRecord::size; accounts > 0)
      add(findings, 0,
          "KASTERO.LOG: no trail yet; the next save takes stock of the " +
              std::to_string(accounts) + (accounts == 1 ? " account" : " accounts") + " on file");
    return findings;
  }
  compare_master(replayed.master, master, findings);
  compare_ledger(replayed.ledger, ledger, findings);
  return findings;
}

std::vector<AuditFinding> audit_head(const std::vector<std::string>& lines,
                                     const std::optional<TrailEnd>& head) {
  TrailEnd end;
  for (const std::string& line : lines) end = trail_end_after(end, line);
  std::vector<AuditFinding> findings;
  if (!head) {
    add(findings, 0, "audit_head: no row; the trail ends at record " + std::to_string(end.records));
  } else if (head->records != end.records) {
    add(findings, 0,
        "audit_head: says the trail ends at record " + std::to_string(head->records) +
            "; it ends at record " + std::to_string(end.records));
  } else if (head->previous_hash != end.previous_hash) {
    add(findings, 0,
        end.records == 0
            ? std::string("audit_head: its last_hash is not the zeros of an empty trail")
            : "audit_head: its last_hash is not the hash of record " + std::to_string(end.records));
  }
  return findings;
}

}  // namespace kastero
