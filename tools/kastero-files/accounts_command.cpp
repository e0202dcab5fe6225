// kastero-files accounts: every whole record of INITIAL.DAT, in file order.

#include <vector>

#include "check.hpp"
#include "commands.hpp"
#include "master/master_file.hpp"
#include "money_text.hpp"
#include "run.hpp"
#include "table.hpp"
#include "text/number_format.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

struct AccountList {
  std::vector<AccountRecord> accounts;
  // The scan failed, so accounts may hold only part of the file and must not be shown as the list.
  bool unreadable = false;
  CheckResult check;  // of the same state of the book
};

// Checks and scans within the one call that read_book makes, so that the findings are about the
// records listed. Records are kept as they stand: two with the same account number are both
// listed.
AccountList read_accounts(const BookFiles& files) {
  AccountList list;
  list.check = check_book(files, check_threads());
  const FileScan scan = scan_records(
      files.master, AccountRecord::size,
      [&](const unsigned char* record, long) { list.accounts.push_back(decode_account(record)); });
  list.unreadable = scan.failed;
  return list;
}

// The three writers all take their text from here and from address_of, and add only the quoting of
// their own format.
std::string name_of(const AccountRecord& a) {
  return field_text(a.holder_name, AccountRecord::name_width);
}
std::string address_of(const AccountRecord& a) {
  return field_text(a.holder_address, AccountRecord::address_width);
}

void write_table(const std::vector<AccountRecord>& accounts, std::ostream& out) {
  Table table({{"ACCOUNT NO.", true}, {"NAME"}, {"BALANCE", true}, {"ADDRESS"}});
  for (const AccountRecord& a : accounts)
    table.add({format_integer(a.account_no), name_of(a), table_money(a.balance), address_of(a)});
  table.write(out);
}

// The header names the columns in the order the rows write them, address before balance, unlike
// the table. Text goes through csv_field, since an address such as "5 MARKET ROAD, SECTOR 5" has a
// comma of its own.
void write_csv(const std::vector<AccountRecord>& accounts, std::ostream& out) {
  out << "account,name,address,balance\r\n";
  for (const AccountRecord& a : accounts)
    out << a.account_no << ',' << csv_field(name_of(a)) << ',' << csv_field(address_of(a)) << ','
        << exact_money(a.balance) << "\r\n";
}

void write_json(const std::vector<AccountRecord>& accounts, std::ostream& out) {
  out << '[';
  // Written before each record, not after it, so no comma follows the last: one record gives "[",
  // the record and "]" on lines of their own, and none gives "[]".
  const char* separator = "\n";
  for (const AccountRecord& a : accounts) {
    out << separator << "  {\"account\": " << a.account_no
        << ", \"name\": " << json_string(name_of(a))
        << ", \"address\": " << json_string(address_of(a))
        << ", \"balance\": " << json_money(a.balance) << '}';
    separator = ",\n";
  }
  out << (accounts.empty() ? "]\n" : "\n]\n");
}

}  // namespace

int accounts_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err) {
  const std::optional<AccountList> list = read_book(book, err, read_accounts);
  if (!list) return exit_problems;
  // Tested before anything goes to out, so a failed read leaves no partial list there.
  if (list->unreadable) {
    err << "kastero-files: cannot read " << book.folder().path(master_file_name) << '\n';
    return exit_problems;
  }
  switch (format) {
    case Format::table:
      write_table(list->accounts, out);
      break;
    case Format::csv:
      write_csv(list->accounts, out);
      break;
    case Format::json:
      write_json(list->accounts, out);
      break;
  }
  // The list is written even when the check has findings. The warning goes to err, so that CSV or
  // JSON on out can still be parsed, and its result is the exit code.
  return warn_of_findings(list->check, book.shown(), err, "the list may be wrong or not all of it");
}

}  // namespace kastero::back_office
