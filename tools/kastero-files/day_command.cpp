// kastero-files day: the totals of one day's ledger entries.

#include <cstring>

#include "commands.hpp"
#include "ledger/ledger_file.hpp"
#include "money_text.hpp"
#include "run.hpp"
#include "table.hpp"

namespace kastero::back_office {

namespace {

// From 16777216, adding 1 twice in float would stay at 16777216; the double reaches 16777218,
// which the float made for the printed row can still hold.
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
  bool unreadable = false;
};

// Stops at the NUL or at particular_width, so a field without a NUL is not read past its end, and
// bytes after the NUL do not count.
bool particular_is(const LedgerEntry& e, const char* text) {
  return strncmp(e.particular, text, LedgerEntry::particular_width) == 0;
}

// Interest is counted apart from the amount, so one entry can add to two totals: a cash deposit of
// 500 with interest 60 makes one entry in cash_deposits and one in interest. The amount goes to
// exactly one total; a withdrawal marked INITIAL ends in others.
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

// Starts from fresh totals on each call, so a read that is run a second time counts nothing twice.
DayTotals read_day(const RecordFile& ledger, const Date& day) {
  DayTotals totals;
  LedgerEntry e;
  const FileScan scan =
      scan_records(ledger, LedgerEntry::size, [&](const unsigned char* record, long) {
        e = decode_entry(record);
        if (same_date(Date{e.day, e.month, e.year}, day)) add_entry(totals, e);
      });
  totals.unreadable = scan.failed;
  return totals;
}

}  // namespace

int day_command(const BookSource& book, const Date& day, std::ostream& out, std::ostream& err) {
  const std::optional<DayTotals> totals =
      read_book(book, err, [&](const BookFiles& files) { return read_day(files.ledger, day); });
  if (!totals) return exit_problems;
  const DayTotals& t = *totals;
  // Checked before the table is built: a failed scan prints no totals rather than partial ones.
  if (t.unreadable) {
    err << "kastero-files: cannot read " << book.folder().ledger_path() << '\n';
    return exit_problems;
  }
  Table table({{"TOTALS OF " + date_text(day)}, {"ENTRIES", true}, {"AMOUNT", true}});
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
  return exit_ok;
}

}  // namespace kastero::back_office
