#pragma once
// A trail as the saves write it, made from the fuzzer's bytes with
// audit_line, beside the data files those saves leave: the book the audit
// must find nothing wrong with.
//
// Bytes (past the end they read as zero): the counter's operator, terminal
// and host (texts), the time (uint32), the date (day and month int8, year
// int32), the stock byte (bit 0: the trail begins with a stock-taking, bits
// 1..3: its accounts less one, as a save takes stock only of a book that
// holds some, each with its opening entry, bits 4..6: more entries of
// them), those accounts and entries; then up to 32 saves, each a byte (bits
// 0..1: open, transaction, modify, close; bits 2..7: which account on file)
// and what the save needs: an opening its account number (int32), record
// and entry and verifier, a transaction its entry, a modification the new
// name and address. The sums are the counter's: an opening deposits the
// balance, a transaction's interest and balance are the rule's (a
// withdrawal over the balance is taken for a deposit). A text is a length (its
// byte modulo 32) and that many bytes; a record is the name, the address,
// the balance (float) and the 2 alignment bytes; an entry the particular,
// day and month (int8), year (int32), kind, interest, amount and balance
// (floats).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/save_rules.hpp"
#include "fuzz_support.hpp"
#include "ledger/interest.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero::fuzzing {

struct SavedTrail {
  std::vector<std::string> lines;
  TrailEnd end;
  std::vector<unsigned char> master;  // INITIAL.DAT as the saves leave it
  std::vector<unsigned char> ledger;  // KASTERO.DAT
  std::optional<FileImages> snapshot;
};

namespace trail_saves {

inline std::string text(InputReader& in) {
  std::string out(in.byte() % 32, '\0');
  for (char& c : out) c = static_cast<char>(in.byte());
  return out;
}

inline AccountRecord record(InputReader& in, int32_t account) {
  const std::string name = text(in);
  const std::string address = text(in);
  AccountRecord r = make_account(account, name, address, in.f32());
  r.alignment[0] = in.byte();
  r.alignment[1] = in.byte();
  return r;
}

inline LedgerEntry entry(InputReader& in, int32_t account) {
  const std::string particular = text(in);
  const int32_t day = static_cast<int8_t>(in.byte());
  const int32_t month = static_cast<int8_t>(in.byte());
  const int32_t year = in.i32();
  const char kind = static_cast<char>(in.byte());
  const float interest = in.f32();
  const float amount = in.f32();
  return make_entry(account, Date{.day = day, .month = month, .year = year}, kind, particular,
                    interest, amount, in.f32());
}

template <typename Record>
std::vector<unsigned char> joined(const std::vector<Record>& records) {
  std::vector<unsigned char> out(records.size() * Record::size);
  for (std::size_t i = 0; i < records.size(); ++i) encode(records[i], &out[i * Record::size]);
  return out;
}

inline std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace trail_saves

inline SavedTrail saved_trail(InputReader& in) {
  using namespace trail_saves;
  Counter counter;
  counter.operator_name = text(in);
  counter.terminal = text(in);
  counter.host = text(in);
  std::time_t now = in.u32();
  Date date;
  date.day = static_cast<int8_t>(in.byte());
  date.month = static_cast<int8_t>(in.byte());
  date.year = in.i32();

  std::vector<AccountRecord> accounts;  // in file order, as the saves keep them
  std::vector<LedgerEntry> entries;
  SavedTrail trail;
  const auto append = [&](const AuditEvent& event) {
    const std::string line = audit_line(event, counter, now, trail.end);
    trail.end = trail_end_after(trail.end, line);
    trail.lines.push_back(line);
  };
  // A number no account on file has: the one asked for, or the next free.
  const auto free_number = [&](int32_t wanted) {
    auto taken = [&](int32_t n) {
      return std::any_of(accounts.begin(), accounts.end(),
                         [&](const AccountRecord& r) { return r.account_no == n; });
    };
    auto n = static_cast<uint32_t>(wanted);
    while (taken(static_cast<int32_t>(n))) ++n;
    return static_cast<int32_t>(n);
  };

  const uint8_t stock = in.byte();
  if (stock & 1) {
    for (int i = 0; i <= (stock >> 1 & 7); ++i) {
      const int32_t number = free_number(in.i32());
      accounts.push_back(record(in, number));
      entries.push_back(entry(in, number));
    }
    for (int i = 0; i < (stock >> 4 & 7); ++i)
      entries.push_back(entry(in, accounts[in.byte() % accounts.size()].account_no));
    FileImages snapshot{joined(accounts), joined(entries)};
    AuditEvent event{.change = Change::stock, .date = date};
    event.stock = Stock{accounts.size(), entries.size(), sha256_hex(as_text(snapshot.master)),
                        sha256_hex(as_text(snapshot.ledger))};
    append(event);
    trail.snapshot = std::move(snapshot);
  }

  for (int saves = 0; saves < 32 && !in.empty(); ++saves) {
    const uint8_t what = in.byte();
    now += what;
    if ((what & 3) == 0 || accounts.empty()) {
      const int32_t number = free_number(in.i32());
      AuditEvent event{.change = Change::open, .account = number, .date = date};
      event.after = record(in, number);
      LedgerEntry e = entry(in, number);
      // An opening is a deposit of the balance, with no interest.
      e.kind = 'D';
      e.interest = 0;
      event.after->balance = e.balance = balance_after(0, 'D', e.amount, 0);
      event.entries.push_back(e);
      event.verifier = text(in);
      accounts.push_back(*event.after);
      entries.push_back(event.entries[0]);
      append(event);
      continue;
    }
    AccountRecord& r = accounts[static_cast<std::size_t>(what >> 2) % accounts.size()];
    AuditEvent event{.account = r.account_no, .date = date, .before = r};
    switch (what & 3) {
      case 1: {
        // The sums as the counter forms them: the audit does them again.
        event.change = Change::transaction;
        LedgerEntry e = entry(in, r.account_no);
        if (e.kind == 'W' && e.amount > r.balance) e.kind = 'D';
        const auto first = std::find_if(entries.begin(), entries.end(), [&](const LedgerEntry& f) {
          return f.account_no == r.account_no;
        });
        e.interest = first != entries.end() ? interest_from(*first, r.balance, e.date()) : 0.0f;
        r.balance = e.balance = balance_after(r.balance, e.kind, e.amount, e.interest);
        event.entries.push_back(e);
        entries.push_back(e);
        event.after = r;
        break;
      }
      case 2: {
        event.change = Change::modify;
        const std::string name = text(in);
        set_name_address(r, name, text(in));
        event.after = r;
        break;
      }
      default: {
        event.change = Change::close;
        const int32_t number = r.account_no;
        for (const LedgerEntry& e : entries)
          if (e.account_no == number) event.entries.push_back(e);
        std::erase_if(entries, [&](const LedgerEntry& e) { return e.account_no == number; });
        accounts.erase(accounts.begin() + (&r - accounts.data()));
        break;
      }
    }
    append(event);
  }
  trail.master = joined(accounts);
  trail.ledger = joined(entries);
  return trail;
}

}  // namespace kastero::fuzzing
