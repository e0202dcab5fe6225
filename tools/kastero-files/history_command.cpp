// kastero-files history, audit and day: what the audit trail says of a
// book.

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "commands.hpp"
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
    out.push_back(std::move(c));
  }
  return out;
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
  std::vector<Change> shown;
  for (Change& c : changes_of(trail->lines))
    if (wanted(c, args)) shown.push_back(std::move(c));
  switch (args.format) {
    case Format::json: {
      // The records whole, as the trail holds them.
      out << '[';
      for (std::size_t i = 0; i < shown.size(); ++i)
        out << (i > 0 ? ",\n" : "\n") << *shown[i].line;
      out << (shown.empty() ? "]\n" : "\n]\n");
      break;
    }
    case Format::csv: {
      out << "record,time,date,operator,terminal,host,change,account,balance_before,"
             "balance_after,kind,particular,amount,interest\r\n";
      for (const Change& c : shown) {
        const LedgerEntry* e =
            c.change == "transaction" && !c.entries.empty() ? &c.entries[0] : nullptr;
        out << c.number << ',' << c.time << ',' << date_text(c.date) << ','
            << csv_field(c.operator_name) << ',' << csv_field(c.terminal) << ','
            << csv_field(c.host) << ',' << c.change << ',' << c.account << ','
            << (c.before ? exact_money(c.before->balance) : "") << ','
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
                   {"BEFORE", true},
                   {"AFTER", true},
                   {"WHAT"}});
      for (const Change& c : shown) {
        table.add({std::to_string(c.number), c.time, date_text(c.date), c.operator_name, c.change,
                   c.change == "stock" ? "" : std::to_string(c.account), money_or_blank(c.before),
                   money_or_blank(c.after), detail(c)});
      }
      table.write(out);
      break;
    }
  }
  return exit_ok;
}

int audit_command(const BookSource& book, std::ostream& out, std::ostream& err,
                  Progress& progress) {
  // How far the reading and the replay are is not told from within them:
  // the time they take so far.
  progress.start_waiting("audit: reading the trail and the book");
  const std::optional<TrailRead> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::size_t records = trail->lines.size();
  progress.start_waiting("audit: replaying " + std::to_string(records) +
                         (records == 1 ? " record" : " records"));
  const std::vector<AuditFinding> findings = audit_book(trail->lines, trail->master, trail->ledger,
                                                        trail->stock ? &*trail->stock : nullptr);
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

struct Total {
  long entries = 0;
  double amount = 0;  // summed wider than the entries hold it
  void add(float value) {
    ++entries;
    amount += value;
  }
};

struct DayTotals {
  Total cash_deposits, cheque_deposits, cash_withdrawals, cheque_withdrawals;
  Total interest, openings, others;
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
// it is on record there, those of accounts closed since too.
bool trail_covers(const std::vector<Change>& changes, const Date& day) {
  if (changes.empty()) return false;
  return changes[0].change != "stock" || date_order(changes[0].date) <= date_order(day);
}

void write_totals(const DayTotals& t, const std::string& heading, std::ostream& out) {
  Table table({{heading}, {"ENTRIES", true}, {"AMOUNT", true}});
  auto row = [&](const char* label, const Total& total) {
    table.add(
        {label, std::to_string(total.entries), table_money(static_cast<float>(total.amount))});
  };
  row("DEPOSITS BY CASH", t.cash_deposits);
  row("DEPOSITS BY CHEQUE", t.cheque_deposits);
  row("WITHDRAWALS BY CASH", t.cash_withdrawals);
  row("WITHDRAWALS BY CHEQUE", t.cheque_withdrawals);
  row("INTEREST CREDITED", t.interest);
  row("ACCOUNTS OPENED", t.openings);
  // Entries the counter does not write; check names them.
  if (t.others.entries > 0) row("OTHER ENTRIES", t.others);
  table.write(out);
}

}  // namespace

int day_command(const BookSource& book, const Invocation& args, std::ostream& out,
                std::ostream& err) {
  const std::optional<TrailRead> trail = read_trail(book, err);
  if (!trail) return exit_problems;
  const std::vector<Change> changes = changes_of(trail->lines);
  const Date& day = args.day;
  if (!trail_covers(changes, day)) {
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
    write_totals(t, "TOTALS OF " + date_text(day), out);
    return exit_ok;
  }
  std::map<std::string, DayTotals> by_operator;
  DayTotals all;
  for (const Change& c : changes) {
    if (c.change != "open" && c.change != "transaction") continue;
    for (const LedgerEntry& e : c.entries) {
      if (!same_date(e.date(), day)) continue;
      add_entry(all, e);
      add_entry(by_operator[c.operator_name], e);
    }
  }
  if (!args.by_operator) {
    write_totals(all, "TOTALS OF " + date_text(day), out);
    return exit_ok;
  }
  Table table({{"OPERATOR"},
               {"CASH IN", true},
               {"CHEQUES IN", true},
               {"CASH OUT", true},
               {"CHEQUES OUT", true},
               {"OPENINGS", true},
               {"INTEREST", true}});
  auto money = [](const Total& t) { return table_money(static_cast<float>(t.amount)); };
  for (const auto& [name, t] : by_operator) {
    table.add({name, money(t.cash_deposits), money(t.cheque_deposits), money(t.cash_withdrawals),
               money(t.cheque_withdrawals), money(t.openings), money(t.interest)});
  }
  out << "TOTALS OF " << date_text(day) << " BY OPERATOR\n";
  table.write(out);
  return exit_ok;
}

}  // namespace kastero::back_office
