// kastero-files history, audit and day: what the audit trail says of a
// book.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "commands.hpp"
#include "digest_command.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_file.hpp"
#include "master/account_record.hpp"
#include "money_text.hpp"
#include "run.hpp"
#include "table.hpp"
#include "text/json.hpp"
#include "text_encoding.hpp"
#include "trail_source.hpp"

namespace kastero::back_office {

namespace {

// One record of the trail, as far as a report needs it.
struct Change {
  uint64_t number = 0;
  std::string time, operator_name, terminal, host, change;
  Date date;
  int32_t account = 0;
  std::optional<AccountRecord> before, after;
  std::vector<LedgerEntry> entries;
  const std::string* line = nullptr;
  // Whose account it was: the record of its opening, or of the
  // stock-taking for an account the book held when the trail began; 0 for
  // a stock-taking, or where the trail does not say.
  uint64_t holder = 0;
  bool empty_object = false, carries_holder = false;  // as the line is
};

std::string text(const json::Value& v, const char* name) {
  const json::Value* m = v.member(name);
  return m != nullptr && m->text() != nullptr ? *m->text() : "";
}

// A whole number of a member within the range of T, or 0: a changed line
// is the audit's to tell, the report shows what it can of it.
template <typename T>
T number(const json::Value& v, const char* name) {
  return static_cast<T>(json::whole_number(v.member(name), std::numeric_limits<T>::min(),
                                           std::numeric_limits<T>::max())
                            .value_or(0));
}

// The record a member holds in hex, if it holds one of that size.
template <typename Record, typename Decode>
std::optional<Record> record_in(const json::Value* v, Decode decode) {
  if (v == nullptr) return std::nullopt;
  const std::string* hex = v->member("bytes") != nullptr ? v->member("bytes")->text() : nullptr;
  if (hex == nullptr || hex->size() != 2 * Record::size) return std::nullopt;
  unsigned char bytes[Record::size];
  for (std::size_t i = 0; i < Record::size; ++i) {
    const std::string pair = hex->substr(2 * i, 2);
    char* end = nullptr;
    bytes[i] = static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16));
    if (end != pair.c_str() + 2) return std::nullopt;
  }
  return decode(bytes);
}

// The records of the trail that read as records; what does not is the
// audit's to tell.
std::vector<Change> changes_of(const std::vector<std::string>& lines) {
  std::vector<Change> out;
  for (const std::string& line : lines) {
    const std::optional<json::Value> r = json::parse(line);
    if (!r || r->object() == nullptr) continue;
    Change c;
    c.number = static_cast<uint64_t>(number<int64_t>(*r, "record"));
    c.time = text(*r, "time");
    c.operator_name = text(*r, "operator");
    c.terminal = text(*r, "terminal");
    c.host = text(*r, "host");
    c.change = text(*r, "change");
    c.account = number<int32_t>(*r, "account");
    if (const json::Value* d = r->member("date")) {
      c.date = Date{number<int32_t>(*d, "day"), number<int32_t>(*d, "month"),
                    number<int32_t>(*d, "year")};
    }
    c.before = record_in<AccountRecord>(r->member("before"), decode_account);
    c.after = record_in<AccountRecord>(r->member("after"), decode_account);
    if (const json::Value* es = r->member("entries"); es != nullptr && es->array() != nullptr) {
      for (const json::Value& e : *es->array())
        if (auto entry = record_in<LedgerEntry>(&e, decode_entry)) c.entries.push_back(*entry);
    }
    c.line = &line;
    c.empty_object = r->object()->empty();
    c.carries_holder = r->member("holder") != nullptr;
    out.push_back(std::move(c));
  }
  return out;
}

// The number of the highest account is given again once it is closed:
// each change of an account belongs to the holder whose opening came last
// before it.
void name_holders(std::vector<Change>& changes) {
  const uint64_t stock = !changes.empty() && changes[0].change == "stock" ? changes[0].number : 0;
  // Each account number's holder since its last opening or closing; one
  // not there yet is the stock-taking's.
  std::map<int32_t, uint64_t> holders;
  for (Change& c : changes) {
    if (c.change == "stock") continue;
    if (c.change == "open") holders[c.account] = c.number;
    const auto it = holders.find(c.account);
    c.holder = it != holders.end() ? it->second : stock;
    if (c.change == "close") holders[c.account] = 0;  // none until the next opening
  }
}

std::string holder_text(const Change& c) {
  return c.holder != 0 ? std::to_string(c.holder) : "";
}

std::string money_or_blank(const std::optional<AccountRecord>& r) {
  return r ? table_money(r->balance) : "";
}

// What changed, in a few words.
std::string detail(const Change& c) {
  if (c.change == "open" && c.after)
    return field_text(c.after->holder_name, AccountRecord::name_width);
  if (c.change == "transaction" && !c.entries.empty()) {
    const LedgerEntry& e = c.entries[0];
    return std::string(e.kind == 'W' ? "WITHDRAWAL " : "DEPOSIT ") +
           field_text(e.particular, LedgerEntry::particular_width) + " " + table_money(e.amount);
  }
  if (c.change == "modify" && c.before && c.after) {
    std::string d;
    if (c.before->name() != c.after->name())
      d += "NAME " + field_text(c.after->holder_name, AccountRecord::name_width);
    if (c.before->address() != c.after->address())
      d += std::string(d.empty() ? "" : ", ") + "ADDRESS " +
           field_text(c.after->holder_address, AccountRecord::address_width);
    return d;
  }
  if (c.change == "close")
    return std::to_string(c.entries.size()) +
           (c.entries.size() == 1 ? " ENTRY REMOVED" : " ENTRIES REMOVED");
  return "";
}

bool wanted(const Change& c, const Invocation& args) {
  if (args.of_account && (c.change == "stock" || c.account != *args.of_account)) return false;
  if (args.from && date_order(c.date) < date_order(*args.from)) return false;
  if (args.to && date_order(c.date) > date_order(*args.to)) return false;
  return true;
}

}  // namespace

int history_command(const BookSource& book, const Invocation& args, std::ostream& out,
                    std::ostream& err) {
  const std::optional<TrailRead> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  std::vector<Change> all = changes_of(trail->lines);
  name_holders(all);
  std::vector<Change> shown;
  for (Change& c : all)
    if (wanted(c, args)) shown.push_back(std::move(c));
  switch (args.format) {
    case Format::json: {
      // The records whole, as the trail holds them, each with its holder
      // put first (unless it carries one of its own).
      out << '[';
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const Change& c = shown[i];
        const std::string_view line = *c.line;
        out << (i > 0 ? ",\n" : "\n");
        if (c.carries_holder) {
          out << line;
          continue;
        }
        const std::size_t brace = line.find('{');
        out << line.substr(0, brace + 1)
            << "\"holder\":" << (c.holder != 0 ? std::to_string(c.holder) : "null")
            << (c.empty_object ? "" : ",") << line.substr(brace + 1);
      }
      out << (shown.empty() ? "]\n" : "\n]\n");
      break;
    }
    case Format::csv: {
      out << "record,time,date,operator,terminal,host,change,account,holder,balance_before,"
             "balance_after,kind,particular,amount,interest\r\n";
      for (const Change& c : shown) {
        const LedgerEntry* e =
            c.change == "transaction" && !c.entries.empty() ? &c.entries[0] : nullptr;
        out << c.number << ',' << c.time << ',' << date_text(c.date) << ','
            << csv_field(c.operator_name) << ',' << csv_field(c.terminal) << ','
            << csv_field(c.host) << ',' << c.change << ',' << c.account << ',' << holder_text(c)
            << ',' << (c.before ? exact_money(c.before->balance) : "") << ','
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
        const Change& c = shown[i];
        // One account's history, holder after holder.
        if (args.of_account && i > 0 && c.holder != shown[i - 1].holder) table.add_rule();
        table.add({std::to_string(c.number), c.time, date_text(c.date), c.operator_name, c.change,
                   c.change == "stock" ? "" : std::to_string(c.account), holder_text(c),
                   money_or_blank(c.before), money_or_blank(c.after), detail(c)});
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
  const std::optional<TrailRead> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::size_t records = trail->lines.size();
  progress.start_waiting("audit: replaying " + std::to_string(records) +
                         (records == 1 ? " record" : " records"));
  std::vector<AuditFinding> findings = audit_of(*trail);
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
bool trail_covers(const std::vector<Change>& changes, const TrailRead& read, const Date& day) {
  if (changes.empty()) return read.master.empty() && read.ledger.empty();
  return changes[0].change != "stock" || date_order(changes[0].date) <= date_order(day);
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
void write_digest(const TrailRead& read, const BookSource& book, std::ostream& out,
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
  const std::optional<TrailRead> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::vector<Change> changes = changes_of(trail->lines);
  const Date& day = args.day;
  if (!trail_covers(changes, *trail, day)) {
    if (args.by_operator) {
      err << "kastero-files: " << book.shown() << " has no audit trail of " << date_text(day)
          << ": who made its entries is on record nowhere\n";
      return exit_problems;
    }
    // Before its trail: the ledger as it is, without accounts closed since.
    DayTotals t;
    const FileScan scan = scan_records(RecordFile::image(ledger_file_name, trail->ledger),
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
  for (const Change& c : changes) {
    if (c.change == "close") {
      if (c.before && same_date(c.date, day)) {
        all.closings.add(c.before->balance);
        by_operator[c.operator_name].closings.add(c.before->balance);
      }
      continue;
    }
    if (c.change != "open" && c.change != "transaction") continue;
    for (const LedgerEntry& e : c.entries) {
      if (!same_date(e.date(), day)) continue;
      add_entry(all, e);
      add_entry(by_operator[c.operator_name], e);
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
