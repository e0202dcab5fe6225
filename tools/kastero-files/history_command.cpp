// kastero-files history, audit and day: what the audit trail says of a
// book.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "commands.hpp"
#include "digest_command.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_file.hpp"
#include "master/account_record.hpp"
#include "money_text.hpp"
#include "run.hpp"
#include "table.hpp"
#include "text_encoding.hpp"
#include "trail_source.hpp"

namespace kastero::back_office {

namespace {

// One record of the trail as the reports show it: the record read back,
// its line, and whose account it changes.
struct Row {
  TrailRecord record;
  const std::string* line = nullptr;
  uint64_t holder = 0;  // see TrailReplay::replay
};

// The records of the trail that read as records, replayed for their
// holders; what does not read, and what the replay finds, is the audit's
// to tell.
std::vector<Row> rows_of(const std::vector<std::string>& lines) {
  std::vector<Row> rows;
  TrailReplay replay;
  std::vector<AuditFinding> audit_tells;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<TrailRecord> record = read_trail_record(lines[i]);
    if (!record) continue;
    const uint64_t holder = replay.replay(*record, i + 1, audit_tells);
    rows.push_back(Row{std::move(*record), &lines[i], holder});
  }
  return rows;
}

std::string holder_text(const Row& r) {
  return r.holder != 0 ? std::to_string(r.holder) : "";
}

std::string money_or_blank(const std::optional<AccountRecord>& r) {
  return r ? table_money(r->balance) : "";
}

// What changed, in a few words.
std::string detail(const TrailRecord& r) {
  const AuditEvent& c = r.event;
  const std::optional<Change> change = r.change();
  if (change == Change::open && c.after)
    return field_text(c.after->holder_name, AccountRecord::name_width);
  if (change == Change::transaction && !c.entries.empty()) {
    const LedgerEntry& e = c.entries[0];
    return std::string(e.kind == 'W' ? "WITHDRAWAL " : "DEPOSIT ") +
           field_text(e.particular, LedgerEntry::particular_width) + " " + table_money(e.amount);
  }
  if (change == Change::modify && c.before && c.after) {
    std::string d;
    if (c.before->name() != c.after->name())
      d += "NAME " + field_text(c.after->holder_name, AccountRecord::name_width);
    if (c.before->address() != c.after->address())
      d += std::string(d.empty() ? "" : ", ") + "ADDRESS " +
           field_text(c.after->holder_address, AccountRecord::address_width);
    return d;
  }
  if (change == Change::close)
    return std::to_string(c.entries.size()) +
           (c.entries.size() == 1 ? " ENTRY REMOVED" : " ENTRIES REMOVED");
  return "";
}

bool wanted(const TrailRecord& r, const Invocation& args) {
  const AuditEvent& c = r.event;
  if (args.of_account && (r.change() == Change::stock || c.account != *args.of_account))
    return false;
  if (args.from && date_order(c.date) < date_order(*args.from)) return false;
  if (args.to && date_order(c.date) > date_order(*args.to)) return false;
  return true;
}

// The record's number as the line gives it.
uint64_t number_of(const TrailRecord& r) {
  return static_cast<uint64_t>(r.number.value_or(0));
}

}  // namespace

int history_command(const BookSource& book, const Invocation& args, std::ostream& out,
                    std::ostream& err) {
  const std::optional<BookImage> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  std::vector<Row> shown;
  for (Row& r : rows_of(trail->lines))
    if (wanted(r.record, args)) shown.push_back(std::move(r));
  switch (args.format) {
    case Format::json: {
      // The records whole, as the trail holds them, each with its holder
      // put first (unless it carries one of its own).
      out << '[';
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const Row& r = shown[i];
        const std::string_view line = *r.line;
        out << (i > 0 ? ",\n" : "\n");
        if (r.record.has_holder) {
          out << line;
          continue;
        }
        const std::size_t brace = line.find('{');
        out << line.substr(0, brace + 1)
            << "\"holder\":" << (r.holder != 0 ? std::to_string(r.holder) : "null")
            << (r.record.has_members ? "," : "") << line.substr(brace + 1);
      }
      out << (shown.empty() ? "]\n" : "\n]\n");
      break;
    }
    case Format::csv: {
      out << "record,time,date,operator,terminal,host,change,account,holder,balance_before,"
             "balance_after,kind,particular,amount,interest\r\n";
      for (const Row& row : shown) {
        const TrailRecord& r = row.record;
        const AuditEvent& c = r.event;
        const LedgerEntry* e =
            r.change() == Change::transaction && !c.entries.empty() ? &c.entries[0] : nullptr;
        out << number_of(r) << ',' << r.time << ',' << date_text(c.date) << ','
            << csv_field(r.counter.operator_name) << ',' << csv_field(r.counter.terminal) << ','
            << csv_field(r.counter.host) << ',' << r.kind << ',' << c.account << ','
            << holder_text(row) << ',' << (c.before ? exact_money(c.before->balance) : "") << ','
            << (c.after ? exact_money(c.after->balance) : "") << ','
            << (e != nullptr ? std::string(1, e->kind) : "") << ','
            << (e != nullptr ? csv_field(field_text(e->particular, LedgerEntry::particular_width))
                             : "")
            << ',' << (e != nullptr ? exact_money(e->amount) : "") << ','
            << (e != nullptr ? exact_money(e->interest) : "") << "\r\n";
      }
      break;
    }
    case Format::table: {
      Table table({{"RECORD", true},
                   {"TIME"},
                   {"DATE"},
                   {"OPERATOR"},
                   {"CHANGE"},
                   {"ACCOUNT", true},
                   {"HOLDER", true},
                   {"BEFORE", true},
                   {"AFTER", true},
                   {"WHAT"}});
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const Row& row = shown[i];
        const TrailRecord& r = row.record;
        const AuditEvent& c = r.event;
        // One account's history, holder after holder.
        if (args.of_account && i > 0 && row.holder != shown[i - 1].holder) table.add_rule();
        table.add({std::to_string(number_of(r)), r.time, date_text(c.date), r.counter.operator_name,
                   r.kind, r.change() == Change::stock ? "" : std::to_string(c.account),
                   holder_text(row), money_or_blank(c.before), money_or_blank(c.after), detail(r)});
      }
      table.write(out);
      break;
    }
  }
  out.flush();  // the report before the warning, where both go to one place
  return warn_unless_audited(*trail, book, "the history may be wrong or not all of it", err);
}

int audit_command(const BookSource& book, const Invocation& args, std::ostream& out,
                  std::ostream& err, Progress& progress) {
  // How far the reading and the replay are is not told from within them:
  // the time they take so far.
  progress.start_waiting("audit: reading the trail and the book");
  const std::optional<BookImage> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::size_t records = trail->lines.size();
  progress.start_waiting("audit: replaying " + std::to_string(records) +
                         (records == 1 ? " record" : " records"));
  std::vector<AuditFinding> findings = audit_of(*trail, book);
  if (args.digest)
    if (std::optional<AuditFinding> f = digest_finding(*trail, *args.digest))
      findings.push_back(std::move(*f));
  progress.finish();
  for (const AuditFinding& f : findings) {
    if (f.record > 0) out << "record " << f.record << ": ";
    out << f.text << '\n';
  }
  if (findings.empty()) return exit_ok;
  out << findings.size() << (findings.size() == 1 ? " finding" : " findings") << " in "
      << book.shown() << " (" << trail->lines.size() << " records)\n";
  return exit_problems;
}

// ------------------------------------------------------------------ day

namespace {

// A sum of money to the cent, exact however many amounts and however
// large: a float's value in cents needs up to 135 bits, so the sum is kept
// in 192, as six 32-bit words, least first, in two's complement. Each
// amount is rounded to the cent once, as the tables show it: to the
// nearest, a half cent to the even one.
class Cents {
 public:
  void add(float amount) {
    if (std::isnan(amount)) {
      nan_ = true;
      return;
    }
    if (std::isinf(amount)) {
      (amount > 0 ? plus_inf_ : minus_inf_) = true;
      return;
    }
    const uint32_t bits = std::bit_cast<uint32_t>(amount);
    const uint32_t biased = (bits >> 23) & 0xff, fraction = bits & 0x7fffff;
    // amount = significand * 2^exponent, the significand whole.
    const uint64_t significand = biased == 0 ? fraction : fraction | (1u << 23);
    const int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
    const uint64_t hundredfold = significand * 100;  // below 2^31
    Words cents{};
    if (exponent >= 0) {
      cents = shifted(hundredfold, exponent);
    } else if (const int k = -exponent; k < 63) {
      uint64_t whole = hundredfold >> k;
      const uint64_t rest = hundredfold & ((uint64_t{1} << k) - 1), half = uint64_t{1} << (k - 1);
      if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
      cents = shifted(whole, 0);
    }  // else far below half a cent: nothing
    if ((bits >> 31) != 0) cents = negated(cents);
    uint64_t carry = 0;
    for (std::size_t i = 0; i < words; ++i) {
      carry += uint64_t{sum_[i]} + cents[i];
      sum_[i] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
  }

  // With two decimals; "nan", "inf" or "-inf" as a float's sum of the same
  // amounts would be.
  std::string text() const {
    if (nan_ || (plus_inf_ && minus_inf_)) return "nan";
    if (plus_inf_) return "inf";
    if (minus_inf_) return "-inf";
    const bool negative = (sum_[words - 1] >> 31) != 0;
    Words left = negative ? negated(sum_) : sum_;
    // Written from the last digit back: 2^191 has 58 digits.
    char text[64];
    char* at = text + sizeof text;
    std::size_t digits = 0;
    do {
      uint64_t remainder = 0;
      for (std::size_t i = words; i-- > 0;) {
        const uint64_t part = (remainder << 32) | left[i];
        left[i] = static_cast<uint32_t>(part / 10);
        remainder = part % 10;
      }
      if (digits++ == 2) *--at = '.';
      *--at = static_cast<char>('0' + remainder);
    } while (digits < 3 ||
             std::any_of(left.begin(), left.end(), [](uint32_t w) { return w != 0; }));
    if (negative) *--at = '-';
    return std::string(at, text + sizeof text);
  }

 private:
  static constexpr std::size_t words = 6;
  using Words = std::array<uint32_t, words>;

  static Words shifted(uint64_t value, int by) {
    Words out{};
    const std::size_t word = static_cast<std::size_t>(by / 32);
    const int bit = by % 32;
    const uint64_t low = value << bit, high = bit == 0 ? 0 : value >> (64 - bit);
    const uint32_t parts[] = {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                              static_cast<uint32_t>(high)};
    for (std::size_t i = 0; i < 3 && word + i < words; ++i) out[word + i] = parts[i];
    return out;
  }
  static Words negated(Words w) {
    uint64_t carry = 1;
    for (uint32_t& x : w) {
      carry += uint64_t{~x};
      x = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    return w;
  }

  Words sum_{};
  bool nan_ = false, plus_inf_ = false, minus_inf_ = false;
};

struct Total {
  long entries = 0;
  Cents amount;
  void add(float value) {
    ++entries;
    amount.add(value);
  }
};

struct DayTotals {
  Total cash_deposits, cheque_deposits, cash_withdrawals, cheque_withdrawals;
  Total interest, openings, closings, others;
};

bool particular_is(const LedgerEntry& e, const char* text) {
  return strncmp(e.particular, text, LedgerEntry::particular_width) == 0;
}

void add_entry(DayTotals& t, const LedgerEntry& e) {
  if (e.interest != 0) t.interest.add(e.interest);
  const bool deposit = e.kind == 'D', withdrawal = e.kind == 'W';
  if (deposit && particular_is(e, "INITIAL"))
    t.openings.add(e.amount);
  else if (deposit && particular_is(e, "CASH"))
    t.cash_deposits.add(e.amount);
  else if (deposit && particular_is(e, "CHEQUE"))
    t.cheque_deposits.add(e.amount);
  else if (withdrawal && particular_is(e, "CASH"))
    t.cash_withdrawals.add(e.amount);
  else if (withdrawal && particular_is(e, "CHEQUE"))
    t.cheque_withdrawals.add(e.amount);
  else
    t.others.add(e.amount);
}

// The day is the trail's when the trail was begun by then: every entry of
// it is on record there, those of accounts closed since too. An empty
// trail of an empty book is one of a book that no save has changed.
bool trail_covers(const std::vector<TrailRecord>& records, const BookImage& image,
                  const Date& day) {
  if (records.empty()) return image.book.master.empty() && image.book.ledger.empty();
  return records[0].change() != Change::stock ||
         date_order(records[0].event.date) <= date_order(day);
}

// The records of the trail that read as records; what does not read is the
// audit's to tell.
std::vector<TrailRecord> records_of(const std::vector<std::string>& lines) {
  std::vector<TrailRecord> records;
  for (const std::string& line : lines)
    if (std::optional<TrailRecord> r = read_trail_record(line)) records.push_back(std::move(*r));
  return records;
}

// `closings`: the trail tells them; before it, they are on record nowhere.
void write_totals(const DayTotals& t, const Date& day, bool closings, std::ostream& out) {
  Table table({{"TOTALS OF " + date_text(day)}, {"ENTRIES", true}, {"AMOUNT", true}});
  auto row = [&](const char* label, const Total& total) {
    table.add({label, std::to_string(total.entries), total.amount.text()});
  };
  row("DEPOSITS BY CASH", t.cash_deposits);
  row("DEPOSITS BY CHEQUE", t.cheque_deposits);
  row("WITHDRAWALS BY CASH", t.cash_withdrawals);
  row("WITHDRAWALS BY CHEQUE", t.cheque_withdrawals);
  row("INTEREST CREDITED", t.interest);
  row("ACCOUNTS OPENED", t.openings);
  // Each closing pays the account's balance out.
  if (closings) row("ACCOUNTS CLOSED", t.closings);
  // Entries the counter does not write; check names them.
  if (t.others.entries > 0) row("OTHER ENTRIES", t.others);
  table.write(out);
}

// The digest of the book as it stands, for the manager to keep with the
// day's till sheet; the report before any word on err.
void write_digest(const BookImage& read, const BookSource& book, std::ostream& out,
                  std::ostream& err) {
  out.flush();
  const std::optional<std::string> digest = trail_digest_text(read, book, err);
  out << "\nTRAIL DIGEST: " << (digest ? *digest : "NONE, NO RECORD SEALED ON THE TRAIL YET")
      << '\n';
  out.flush();
}

}  // namespace

int day_command(const BookSource& book, const Invocation& args, std::ostream& out,
                std::ostream& err) {
  const std::optional<BookImage> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::vector<TrailRecord> records = records_of(trail->lines);
  const Date& day = args.day;
  if (!trail_covers(records, *trail, day)) {
    if (args.by_operator) {
      err << "kastero-files: " << book.shown() << " has no audit trail of " << date_text(day)
          << ": who made its entries is on record nowhere\n";
      return exit_problems;
    }
    // Before its trail: the ledger as it is, without accounts closed since.
    DayTotals t;
    const FileScan scan = scan_records(RecordFile::image(ledger_file_name, trail->book.ledger),
                                       LedgerEntry::size, [&](const unsigned char* r, long) {
                                         const LedgerEntry e = decode_entry(r);
                                         if (same_date(e.date(), day)) add_entry(t, e);
                                       });
    (void)scan;
    write_totals(t, day, false, out);
    write_digest(*trail, book, out, err);
    return warn_unless_audited(*trail, book, "the totals may be wrong or not all of them", err);
  }
  std::map<std::string, DayTotals> by_operator;
  DayTotals all;
  for (const TrailRecord& r : records) {
    const AuditEvent& c = r.event;
    const std::string& operator_name = r.counter.operator_name;
    const std::optional<Change> change = r.change();
    if (change == Change::close) {
      if (c.before && same_date(c.date, day)) {
        all.closings.add(c.before->balance);
        by_operator[operator_name].closings.add(c.before->balance);
      }
      continue;
    }
    if (change != Change::open && change != Change::transaction) continue;
    for (const LedgerEntry& e : c.entries) {
      if (!same_date(e.date(), day)) continue;
      add_entry(all, e);
      add_entry(by_operator[operator_name], e);
    }
  }
  write_totals(all, day, true, out);
  if (args.by_operator) {
    Table table({{"OPERATOR"},
                 {"CASH IN", true},
                 {"CHEQUES IN", true},
                 {"CASH OUT", true},
                 {"CHEQUES OUT", true},
                 {"OPENINGS", true},
                 {"CLOSINGS", true},
                 {"INTEREST", true}});
    for (const auto& [name, t] : by_operator) {
      table.add({name, t.cash_deposits.amount.text(), t.cheque_deposits.amount.text(),
                 t.cash_withdrawals.amount.text(), t.cheque_withdrawals.amount.text(),
                 t.openings.amount.text(), t.closings.amount.text(), t.interest.amount.text()});
    }
    out << "\nTOTALS OF " << date_text(day) << " BY OPERATOR\n";
    table.write(out);
  }
  write_digest(*trail, book, out, err);
  return warn_unless_audited(*trail, book, "the totals may be wrong or not all of them", err);
}

}  // namespace kastero::back_office
