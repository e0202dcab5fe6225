// kastero-files statement: one account's entries, in file order.

#include <vector>

#include "check.hpp"
#include "commands.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "money_text.hpp"
#include "run.hpp"
#include "table.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

// The number is kept with the entry because its place in the statement does not give it: entries
// of other accounts and other dates are left out between.
struct StatementLine {
  long entry_number;  // in the whole ledger, from 1
  LedgerEntry entry;
};

// To be judged in this order: unreadable first, then found. The account and the lines make a full
// statement only when unreadable is empty and found is true.
struct Statement {
  bool found = false;  // the account is in INITIAL.DAT
  AccountRecord account;
  std::vector<StatementLine> lines;
  std::string unreadable;  // the path of a file that could not be read
  CheckResult check;       // of the same state of the book
};

// Both ends belong to the range, and an end that is not given leaves that side open. With from and
// to on the same day, that day's entries remain.
bool in_range(const LedgerEntry& e, const Invocation& args) {
  const Date date{e.day, e.month, e.year};
  if (args.from && date_order(date) < date_order(*args.from)) return false;
  if (args.to && date_order(date) > date_order(*args.to)) return false;
  return true;
}

// Checks the book, then looks for the account in the master and, only if it is there, collects its
// entries from the ledger. All of it happens within one call, so that the findings and the lines
// come from the same files. Failures are noted in the result, not written out, which leaves the
// messages to statement_command.
Statement read_statement(const BookFiles& files, const Invocation& args) {
  Statement s;
  s.check = check_book(files, check_threads());
  // The counter's lookups take the first record that carries the number.
  const FileScan master =
      scan_records(files.master, AccountRecord::size, [&](const unsigned char* record, long) {
        // The scan goes on after the match, with found keeping later duplicates from replacing the
        // account, so a read error further on is still noticed.
        if (!s.found && record_account(record) == args.account) {
          s.account = decode_account(record);
          s.found = true;
        }
      });
  // A failed read outweighs a match: the statement is given up even if the account was seen before
  // the error. A missing master is not a failure here; it leaves found false.
  if (master.failed) {
    s.unreadable = files.master.name();
    return s;
  }
  if (!s.found) return s;
  const FileScan ledger =
      scan_records(files.ledger, LedgerEntry::size, [&](const unsigned char* record, long number) {
        // The number is compared in the raw record, so only this account's entries are decoded.
        // The scan counts every record: if the account has the ledger's records 2 and 5, its lines
        // carry 2 and 5, not 1 and 2.
        if (record_account(record) != args.account) return;
        StatementLine line{number, decode_entry(record)};
        if (in_range(line.entry, args)) s.lines.push_back(line);
      });
  // Lines gathered before the error stay in the result, but statement_command prints none of them
  // once unreadable is set.
  if (ledger.failed) s.unreadable = files.ledger.name();
  return s;
}

Date date_of(const LedgerEntry& e) {
  return Date{e.day, e.month, e.year};
}
std::string particular_of(const LedgerEntry& e) {
  return field_text(e.particular, LedgerEntry::particular_width);
}
// A single byte, not a field: a NUL here does not end the text as it would in field_text.
std::string kind_of(const LedgerEntry& e) {
  return cp437_char(static_cast<unsigned char>(e.kind));
}

void write_table(const Statement& s, std::ostream& out) {
  out << "ACCOUNT NO. " << s.account.account_no << "  "
      << field_text(s.account.holder_name, AccountRecord::name_width) << '\n'
      << "ADDRESS: " << field_text(s.account.holder_address, AccountRecord::address_width) << '\n'
      << "BALANCE: " << table_money(s.account.balance) << "\n\n";
  Table table({{"DATE"},
               {"PARTICULAR"},
               {"DEPOSIT", true},
               {"WITHDRAW", true},
               {"INTEREST", true},
               {"BALANCE", true}});
  for (const StatementLine& line : s.lines) {
    const LedgerEntry& e = line.entry;
    // As on the counter's screen: anything but a deposit stands as a withdrawal.
    const std::string amount = table_money(e.amount);
    table.add({date_text(date_of(e)), particular_of(e), e.kind == 'D' ? amount : "",
               e.kind == 'D' ? "" : amount, table_money(e.interest), table_money(e.balance)});
  }
  table.write(out);
}

// Amounts stand in one column with the kind beside them, so an entry that is neither a deposit nor
// a withdrawal can be told apart, as it cannot in the table. An account without entries in the
// range gives the heading line alone.
void write_csv(const Statement& s, std::ostream& out) {
  out << "account,entry,day,month,year,particular,kind,interest,amount,balance\r\n";
  for (const StatementLine& line : s.lines) {
    const LedgerEntry& e = line.entry;
    out << e.account_no << ',' << line.entry_number << ',' << e.day << ',' << e.month << ','
        << e.year << ',' << csv_field(particular_of(e)) << ',' << csv_field(kind_of(e)) << ','
        << exact_money(e.interest) << ',' << exact_money(e.amount) << ',' << exact_money(e.balance)
        << "\r\n";
  }
}

void write_json(const Statement& s, std::ostream& out) {
  out << "{\"account\": " << s.account.account_no
      << ", \"name\": " << json_string(field_text(s.account.holder_name, AccountRecord::name_width))
      << ", \"address\": "
      << json_string(field_text(s.account.holder_address, AccountRecord::address_width))
      << ", \"balance\": " << json_money(s.account.balance) << ",\n \"entries\": [";
  // Written before each entry, so commas fall only between entries: the first gets a bare line
  // break, the later ones a comma and a line break.
  const char* separator = "\n";
  for (const StatementLine& line : s.lines) {
    const LedgerEntry& e = line.entry;
    out << separator << "  {\"entry\": " << line.entry_number << ", \"day\": " << e.day
        << ", \"month\": " << e.month << ", \"year\": " << e.year
        << ", \"particular\": " << json_string(particular_of(e))
        << ", \"kind\": " << json_string(kind_of(e)) << ", \"interest\": " << json_money(e.interest)
        << ", \"amount\": " << json_money(e.amount) << ", \"balance\": " << json_money(e.balance)
        << '}';
    separator = ",\n";
  }
  // With no entries the list closes at once, as [], on the same line.
  out << (s.lines.empty() ? "]}\n" : "\n ]}\n");
}

}  // namespace

int statement_command(const BookSource& book, const Invocation& args, std::ostream& out,
                      std::ostream& err) {
  const std::optional<Statement> s =
      read_book(book, err, [&](const BookFiles& files) { return read_statement(files, args); });
  // No value means the book could not be read; no message is added here.
  if (!s) return exit_problems;
  if (!s->unreadable.empty()) {
    err << "kastero-files: cannot read " << s->unreadable << '\n';
    return exit_problems;
  }
  if (!s->found) {
    err << "kastero-files: account " << args.account << " is not in "
        << (book.is_database() ? book.shown() : book.folder().path(master_file_name)) << '\n';
    return exit_problems;
  }
  switch (args.format) {
    case Format::table:
      write_table(*s, out);
      break;
    case Format::csv:
      write_csv(*s, out);
      break;
    case Format::json:
      write_json(*s, out);
      break;
  }
  // The statement is already out by now: findings add a warning and settle the exit status, but do
  // not hold the results back.
  return warn_of_findings(s->check, book.shown(), err,
                          "the statement may be wrong or not all of it");
}

}  // namespace kastero::back_office
