/*
 * Checks a trail line by line while replaying it into an image of the two data files, then
 * compares that image with the files on hand. audit starts the work on a whole book, audit_book
 * joins the line checks to the comparison, and audit_trail_lines hands each readable record to
 * TrailReplay and to the arithmetic check. The replay carries its state from record to record, so
 * records must come in trail order, from the first. What does not fit becomes a finding under the
 * record's number, or under 0 when it concerns no single record, and checking goes on.
 */
#include "book/audit_check.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "book/audit_trail.hpp"
#include "book/book_comparison.hpp"
#include "book/folder_guard.hpp"
#include "book/trail_arithmetic.hpp"
#include "files/folder.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero {

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes a record back to the bytes a file holds, so that the replay compares bytes and not
// fields: a NaN balance, unequal to itself as a float, still matches when its bits do.
template <typename Record>
Bytes bytes_of(const Record& record) {
  Bytes bytes(Record::size);
  encode(record, bytes.data());
  return bytes;
}

// Accounts and ledger entries both begin with the account number, so this serves either; the
// record needs at least four bytes.
int32_t account_of(const Bytes& record) {
  return load_i32(record.data());
}

void add(std::vector<AuditFinding>& findings, uint64_t record, std::string text) {
  findings.push_back({record, std::move(text)});
}

bool whole_stock_snapshot(const FileImages& snapshot, const Stock& stock) {
  const auto sha = [](const Bytes& b) {
    return sha256_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  // Divided, not multiplied: a count times a record's size may wrap.
  return snapshot.master.size() % AccountRecord::size == 0 &&
         snapshot.master.size() / AccountRecord::size == stock.accounts &&
         snapshot.ledger.size() % LedgerEntry::size == 0 &&
         snapshot.ledger.size() / LedgerEntry::size == stock.entries &&
         sha(snapshot.master) == stock.master_sha256 && sha(snapshot.ledger) == stock.ledger_sha256;
}

// Cuts from the front and leaves out a rest shorter than one record: 250 bytes at a size of 100
// give the records at 0 and 100, and the last 50 bytes are dropped.
std::vector<Bytes> records_in(const Bytes& bytes, std::size_t size) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size)
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return records;
}

Bytes joined(const std::vector<Bytes>& records) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace

std::vector<TrailReplay::Bytes>::iterator TrailReplay::find(int32_t account) {
  return std::find_if(accounts_.begin(), accounts_.end(),
                      [&](const Bytes& r) { return account_of(r) == account; });
}

// The number of the highest account is given again once it is closed:
// each change of an account is its holder's whose opening came last before
// it. What a record says goes, whole or not: a report shows what it can of
// a changed trail, and the audit tells what is wrong with it.
uint64_t TrailReplay::holder_of(const TrailRecord& r) {
  const auto number = static_cast<uint64_t>(r.number.value_or(0));
  const bool first = !begun_;
  begun_ = true;
  if (r.kind == change_name(Change::stock)) {
    if (first) stock_holder_ = number;
    return 0;
  }
  const int32_t account = r.event.account;
  if (r.kind == change_name(Change::open)) holders_[account] = number;
  const auto it = holders_.find(account);
  // With a stock-taking as record 1 and account 9 opened by record 4, closed by 6 and opened again
  // by 8, changes of it in 5 and 6 give 4 and those after 8 give 8. An account the trail never
  // opened gives 1.
  const uint64_t holder = it != holders_.end() ? it->second : stock_holder_;
  // The 0 is stored, not the number erased, since a missing number would fall back to the
  // stock-taking. It comes after the lookup, so the closing itself still belongs to the holder it
  // ends.
  if (r.kind == change_name(Change::close)) holders_[account] = 0;  // none until the next opening
  return holder;
}

uint64_t TrailReplay::replay(const TrailRecord& r, uint64_t n,
                             std::vector<AuditFinding>& findings) {
  // Runs before any check can return, so that the holders are kept up for later records even when
  // this one is not replayed.
  const uint64_t holder = holder_of(r);
  const AuditEvent& e = r.event;
  if (!r.whole_change) {
    add(findings, n, "not a record of a change");
    return holder;
  }
  const std::optional<Change> change = r.change();
  const int32_t account = e.account;
  if (change == Change::stock) {
    if (n != 1) add(findings, n, "a stock-taking after the trail began");
    if (!r.whole_stock) {
      add(findings, n, "a stock-taking without what it found");
    } else if (snapshot_ == nullptr) {
      add(findings, n, "the snapshot of the stock-taking is missing");
    } else if (!whole_stock_snapshot(*snapshot_, e.stock)) {
      add(findings, n, "the snapshot of the stock-taking is not what it found");
    } else {
      accounts_ = records_in(snapshot_->master, AccountRecord::size);
      entries_ = records_in(snapshot_->ledger, LedgerEntry::size);
    }
    return holder;
  }
  const auto at = find(account);
  const bool on_file = at != accounts_.end();
  if (change == Change::open) {
    if (on_file) add(findings, n, "opens account " + std::to_string(account) + ", already open");
    if (!e.after || e.entries.size() != 1) {
      add(findings, n, "an opening without its record and opening entry");
      return holder;
    }
    accounts_.push_back(bytes_of(*e.after));
    entries_.push_back(bytes_of(e.entries[0]));
    return holder;
  }
  if (!on_file) {
    add(findings, n, r.kind + " of account " + std::to_string(account) + ", not open");
    return holder;
  }
  // A mismatch is reported but does not stop the replay: a transaction or modification still puts
  // its own after-state in place, and the next record is measured against that.
  if (!e.before || bytes_of(*e.before) != *at)
    add(findings, n, "account " + std::to_string(account) + " was not as its record says before");
  if (change == Change::transaction || change == Change::modify) {
    if (!e.after) {
      add(findings, n, "a change without the account after it");
      return holder;
    }
    *at = bytes_of(*e.after);
    if (change == Change::transaction) {
      if (e.entries.size() != 1) add(findings, n, "a transaction without its one entry");
      for (const LedgerEntry& entry : e.entries) entries_.push_back(bytes_of(entry));
    }
    return holder;
  }
  if (change == Change::close) {
    std::vector<Bytes> had, listed;
    for (const Bytes& entry : entries_)
      if (account_of(entry) == account) had.push_back(entry);
    for (const LedgerEntry& entry : e.entries) listed.push_back(bytes_of(entry));
    // Vectors compare item by item, so the closing must list the same entries, byte for byte and
    // in ledger order.
    if (had != listed)
      add(findings, n,
          "the closing of account " + std::to_string(account) +
              " does not list the entries it had");
    accounts_.erase(at);
    std::erase_if(entries_, [&](const Bytes& entry) { return account_of(entry) == account; });
    return holder;
  }
  add(findings, n, "a change of an unknown kind: " + r.kind);
  return holder;
}

FileImages TrailReplay::book() const {
  return FileImages{joined(accounts_), joined(entries_)};
}

std::optional<FileImages> split_snapshot(const std::vector<unsigned char>& bytes,
                                         uint64_t accounts) {
  // This bound comes before the product: a count no larger than the records that fit can neither
  // wrap the multiplication nor take the subtraction below zero. A count of 3 over bytes holding
  // two accounts ends here.
  if (accounts > bytes.size() / AccountRecord::size) return std::nullopt;
  const uint64_t master = accounts * AccountRecord::size;
  if ((bytes.size() - master) % LedgerEntry::size != 0) return std::nullopt;
  return FileImages{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(master)),
                    Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(master), bytes.end())};
}

std::optional<uint64_t> stock_accounts(std::string_view first_line) {
  const std::optional<TrailRecord> first = read_trail_record(first_line);
  if (!first || !first->whole_stock) return std::nullopt;
  return first->event.stock.accounts;
}

// The tests of a line do not depend on each other: a record with a wrong hash, link or number is
// still replayed. Left out of the replay is only a line that does not read as a record or has no
// hash at its end.
std::vector<AuditFinding> audit_trail_lines(const std::vector<std::string>& lines,
                                            const FileImages* stock_snapshot,
                                            FileImages* replayed) {
  std::vector<AuditFinding> findings;
  TrailReplay book(stock_snapshot);
  TrailArithmetic arithmetic;
  std::string previous_hash(64, '0');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const uint64_t n = i + 1;
    const std::string& line = lines[i];
    const std::optional<TrailRecord> record = read_trail_record(line);
    const std::optional<LineHashes> hashes = line_hashes(line);
    if (!record || !hashes) {
      add(findings, n, "not a record");
    } else {
      // A line edited without a new hash gives this finding, while the record after it still
      // links, because the link is tested against the carried hash.
      if (hashes->carried != hashes->computed) add(findings, n, "changed: its hash does not match");
      if (record->previous != previous_hash)
        add(findings, n, "broken link: it does not follow record " + std::to_string(i));
      if (record->number != static_cast<int64_t>(n))
        add(findings, n, "out of order: it is not numbered " + std::to_string(n));
      (void)book.replay(*record, n, findings);
      arithmetic.check(n, *record, stock_snapshot, findings);
    }
    // The next record carries this one's hash; a line that carries none
    // is linked to by the hash of its bytes.
    previous_hash = hashes ? hashes->carried : sha256_hex(line);
  }
  if (replayed != nullptr) *replayed = book.book();
  return findings;
}

std::vector<AuditFinding> audit_book(const std::vector<std::string>& lines,
                                     const std::vector<unsigned char>& master,
                                     const std::vector<unsigned char>& ledger,
                                     const FileImages* stock_snapshot) {
  FileImages replayed;
  std::vector<AuditFinding> findings = audit_trail_lines(lines, stock_snapshot, &replayed);
  // A book that held accounts before its trail began and has had no save
  // since: its first save takes stock of them.
  if (lines.empty()) {
    // Only whole records count, so a fragment shorter than one account raises nothing here.
    // Without a trail there is no image to hold the files against, so they are not compared.
    if (const std::size_t accounts = master.size() / AccountRecord::size; accounts > 0)
      add(findings, 0,
          std::string(trail_file_name) + ": no trail yet; the next save takes stock of the " +
              std::to_string(accounts) + (accounts == 1 ? " account" : " accounts") + " on file");
    return findings;
  }
  compare_master(replayed.master, master, findings);
  compare_ledger(replayed.ledger, ledger, findings);
  return findings;
}

std::vector<AuditFinding> audit(const BookImage& image) {
  // The snapshot is the one the trail's first record took stock in.
  const bool stock_taken = !image.lines.empty() && stock_accounts(image.lines[0]).has_value();
  // The pointer looks into image and owns nothing. It is null unless the trail begins with a whole
  // stock-taking; one met later is then reported as lacking its snapshot.
  const FileImages* snapshot = stock_taken && image.stock ? &*image.stock : nullptr;
  std::vector<AuditFinding> findings =
      audit_book(image.lines, image.book.master, image.book.ledger, snapshot);
  // The row is held against the lines without the last image.waiting ones: with ten lines and two
  // waiting it has to stand at record 8. The number waiting must not exceed the number of lines.
  if (image.database) {
    // The head row stands at the last sealed record: records that wait to
    // be sealed follow it.
    const std::vector<std::string> sealed(
        image.lines.begin(), image.lines.end() - static_cast<std::ptrdiff_t>(image.waiting));
    for (AuditFinding& f : audit_head(sealed, image.head)) findings.push_back(std::move(f));
  }
  for (AuditFinding& f : trail_mark_findings(image.lines, image.trail_mark))
    findings.push_back(std::move(f));
  return findings;
}

// Walks the lines to the end they imply and compares the row with it. The tests form a chain, so
// at most one finding comes out, and hashes are compared only when the counts agree.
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
