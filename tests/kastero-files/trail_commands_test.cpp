// history, audit and day from the audit trail: what a folder's trail says,
// told as the back office tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "fixtures/book.hpp"
#include "fixtures/readers.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"
#include "text/today.hpp"

namespace kastero::back_office {
namespace {

using kastero::testing::read_bytes;
using kastero::testing::write_bytes;
using testing::lines_of;
using testing::Ran;
using testing::run_files;

namespace fs = std::filesystem;

const kastero::Date monday{.day = 3, .month = 3, .year = 1997};
const kastero::Date tuesday{.day = 4, .month = 3, .year = 1997};

// The cells of the first line that begins with `label`, one blank apart.
std::string row_of(const std::string& out, const std::string& label) {
  for (const std::string& line : lines_of(out))
    if (line.starts_with(label)) {
      std::string cells;
      for (std::size_t i = label.size(); i < line.size(); ++i)
        if (line[i] != ' ' || (!cells.empty() && cells.back() != ' ')) cells += line[i];
      return cells;
    }
  return "(none)";
}

// The blank-parted words of a line.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool is_rule(const std::string& line) {
  return !line.empty() && line.find_first_not_of("- ") == std::string::npos;
}

std::vector<std::string> trail_lines() {
  const testing::Bytes bytes = read_bytes(trail_file_name);
  return lines_of(std::string(bytes.begin(), bytes.end()));
}

// A day at two tills: anil and meena each open an account and take money
// in and out; on the next day meena renames her holder and closes the
// account.
class TrailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    set_audit_clock([] { return std::time_t{857390000}; });
    FolderBook anil(dir.folder(),
                    Counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "b7"});
    FolderBook meena(dir.folder(),
                     Counter{.operator_name = "meena", .terminal = "/dev/pts/2", .host = "b7"});
    auto open = [](Book& b, const char* name, float deposit, kastero::Date date) {
      ASSERT_EQ(
          b.open_account(
               {.name = name, .address = "ROAD", .verifier = "V", .deposit = deposit, .date = date})
              .outcome,
          Saved::done);
    };
    auto post = [](Book& b, int32_t account, char kind, const char* how, float amount,
                   kastero::Date date) {
      ASSERT_EQ(b.post({.account = account,
                        .kind = kind,
                        .particular = how,
                        .amount = amount,
                        .date = date,
                        .interest_date = date}),
                Saved::done);
    };
    open(anil, "ASHA", 600, monday);
    open(meena, "BIMAL", 900, monday);
    post(anil, 1, 'D', "CASH", 100, monday);
    post(meena, 2, 'W', "CHEQUE", 250, monday);
    post(meena, 1, 'D', "CHEQUE", 40, monday);
    post(anil, 1, 'W', "CASH", 10, tuesday);
    set_date_source([] { return tuesday; });
    ASSERT_EQ(meena.change_name_address(2, "BIMAL RAO", "", today()), Saved::done);
    ASSERT_EQ(meena.close_account(2, today()), Saved::done);  // pays out 650
  }
  void TearDown() override {
    set_audit_clock({});
    set_date_source({});
  }
  kastero::testing::WorkingDir dir;
};

TEST_F(TrailCommands, HistoryTellsEveryChangeInOrderAndFiltersThem) {
  const Ran all = run_files({"history"});
  ASSERT_EQ(all.status, exit_ok) << all.err;
  const auto rows = lines_of(all.out);
  ASSERT_EQ(rows.size(), 2u + 8u);  // heading, rule, one row a record
  EXPECT_NE(rows[2].find("anil"), std::string::npos);
  EXPECT_NE(rows[2].find("open"), std::string::npos);
  EXPECT_NE(rows[9].find("close"), std::string::npos);
  EXPECT_NE(rows[9].find("2 ENTRIES REMOVED"), std::string::npos) << rows[9];

  struct Case {
    std::vector<std::string> args;
    std::size_t records;
  };
  const Case cases[] = {
      {{"history", "--account", "2"}, 4},      // open, withdrawal, modify, close
      {{"history", "--from", "4/3/1997"}, 3},  // the next day's
      {{"history", "--to", "3/3/1997"}, 5},    // the day's
      {{"history", "--account", "1", "--from", "4/3/1997"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "csv"});
    const Ran r = run_files(args);
    ASSERT_EQ(r.status, exit_ok) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), c.records + 1) << args[1] << " " << args[2];
  }
  // json: one array of the records, whole, as the trail holds them.
  const Ran json = run_files({"history", "--format", "json", "--account", "2"});
  const testing::Json records = testing::read_json(json.out);
  ASSERT_EQ(records.items.size(), 4u);
  EXPECT_EQ(records[3]["change"].text, "close");
  EXPECT_EQ(records[3]["entries"].items.size(), 2u);
  EXPECT_EQ(records[2]["after"]["name"].text, "BIMAL RAO");
}

// The highest number is given again once its account is closed: account
// 2 is CHITRA's now, after BIMAL's. Each change names its holder by the
// record of the opening, and one account's history parts them.
TEST_F(TrailCommands, HistoryPartsTheHoldersOfANumberGivenAgain) {
  FolderBook anil(dir.folder(),
                  Counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "b7"});
  const Opened opened = anil.open_account(
      {.name = "CHITRA", .address = "LANE", .verifier = "V", .deposit = 700, .date = tuesday});
  ASSERT_EQ(opened.outcome, Saved::done);
  ASSERT_EQ(opened.account, 2);
  ASSERT_EQ(anil.post({.account = 2,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 30,
                       .date = tuesday,
                       .interest_date = tuesday}),
            Saved::done);
  // Records 2, 4, 7 and 8 are BIMAL's (opened in record 2), 9 and 10
  // CHITRA's (opened in record 9).
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2", "2"}, {"4", "2"}, {"7", "2"}, {"8", "2"}, {"9", "9"}, {"10", "9"}};

  const Ran table = run_files({"history", "--account", "2"});
  ASSERT_EQ(table.status, exit_ok) << table.err;
  const auto rows = lines_of(table.out);
  ASSERT_EQ(rows.size(), 2u + 6u + 1u) << table.out;
  EXPECT_EQ(words_of(rows[0]).at(6), "HOLDER");
  EXPECT_TRUE(is_rule(rows[6])) << rows[6];
  for (std::size_t i = 0, row = 2; i < expected.size(); ++i, ++row) {
    if (row == 6) ++row;  // the rule between the holders
    const std::vector<std::string> words = words_of(rows[row]);
    ASSERT_GE(words.size(), 7u) << rows[row];
    EXPECT_EQ(words[0], expected[i].first);
    EXPECT_EQ(words[6], expected[i].second) << rows[row];
  }
  // Between the accounts of the whole trail, no rule.
  const auto whole = lines_of(run_files({"history"}).out);
  EXPECT_EQ(std::count_if(whole.begin(), whole.end(), is_rule), 1) << table.out;

  const Ran csv = run_files({"history", "--account", "2", "--format", "csv"});
  const auto records = testing::read_csv(csv.out);
  ASSERT_EQ(records.size(), 1u + expected.size());
  EXPECT_EQ(records[0][8], "holder");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i + 1][0], expected[i].first);
    EXPECT_EQ(records[i + 1][8], expected[i].second);
  }

  // json: the member comes first, before the record as the trail holds it.
  const Ran json = run_files({"history", "--account", "2", "--format", "json"});
  const testing::Json items = testing::read_json(json.out);
  ASSERT_EQ(items.items.size(), expected.size());
  const std::vector<std::string> trail = trail_lines();
  const auto out_lines = lines_of(json.out);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i].keys.at(0), "holder");
    EXPECT_EQ(items[i]["holder"].text, expected[i].second);
    std::string line = out_lines.at(i + 1);
    if (line.ends_with(',')) line.pop_back();
    const std::string member = "\"holder\":" + expected[i].second + ",";
    ASSERT_EQ(line.substr(1, member.size()), member);
    EXPECT_EQ(line.erase(1, member.size()), trail.at(std::stoul(expected[i].first) - 1));
  }
}

// Accounts that the book held when its trail began are the stock-taking's
// holders, until their number is closed and given again.
TEST(TrailHolders, AccountsFromBeforeTheTrailAreTheStockTakings) {
  kastero::testing::WorkingDir dir;
  testing::good_book().write();  // accounts 1, 2 and 3
  FolderBook book(dir.folder());
  ASSERT_EQ(book.close_account(3, today()), Saved::done);  // record 1 takes stock, 2 closes
  ASSERT_EQ(book.open_account(
                    {.name = "NEW", .address = "", .verifier = "V", .deposit = 500, .date = monday})
                .account,
            3);
  const auto records = testing::read_csv(run_files({"history", "--format", "csv"}).out);
  ASSERT_EQ(records.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {
      {"1", "stock", ""}, {"2", "close", "1"}, {"3", "open", "3"}};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ((std::vector<std::string>{records[i + 1][0], records[i + 1][6], records[i + 1][8]}),
              expected[i]);
  const testing::Json json = testing::read_json(run_files({"history", "--format", "json"}).out);
  EXPECT_TRUE(json[0]["holder"].is_null());
  EXPECT_EQ(json[1]["holder"].text, "1");
}

TEST_F(TrailCommands, AuditIsSilentOnAWholeTrailAndTellsWhatWasChanged) {
  const Ran whole = run_files({"audit"});
  EXPECT_EQ(whole.status, exit_ok);
  EXPECT_EQ(whole.out, "");
  // A balance changed behind the trail's back.
  testing::Bytes master = read_bytes(master_file_name);
  master[99] ^= 0x40;
  write_bytes(master_file_name, master);
  const Ran changed = run_files({"audit"});
  EXPECT_EQ(changed.status, exit_problems);
  EXPECT_NE(changed.out.find("INITIAL.DAT record 1: not as the trail left it"), std::string::npos)
      << changed.out;
}

// Ten accounts, each with its opening entry; the files then changed
// behind the trail in several places. The audit tells each place, and a
// record removed or added once, not as every record after it.
TEST(AuditFindings, EveryPlaceWhereTheFilesPartFromTheTrail) {
  kastero::testing::WorkingDir dir;
  {
    FolderBook book(dir.folder());
    for (int i = 1; i <= 10; ++i)
      ASSERT_EQ(book.open_account({.name = "H" + std::to_string(i),
                                   .address = "",
                                   .verifier = "V",
                                   .deposit = 500.0f + static_cast<float>(i),
                                   .date = monday})
                    .outcome,
                Saved::done);
  }
  const testing::Bytes master = read_bytes(master_file_name), ledger = read_bytes(ledger_file_name);
  constexpr std::size_t record = AccountRecord::size, entry = LedgerEntry::size;
  // The record or entry at place n (from 1), its balance changed.
  const auto changed = [](testing::Bytes& file, std::size_t size, std::size_t n) {
    file[n * size - 1] ^= 0x40;
  };
  const auto cut = [](testing::Bytes& file, std::size_t size, std::size_t n) {
    file.erase(file.begin() + static_cast<std::ptrdiff_t>((n - 1) * size),
               file.begin() + static_cast<std::ptrdiff_t>(n * size));
  };
  struct Case {
    const char* what;
    std::function<void(testing::Bytes&, testing::Bytes&)> damage;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"records 4 and 9 changed",
       [&](testing::Bytes& m, testing::Bytes&) {
         changed(m, record, 4);
         changed(m, record, 9);
       },
       {"INITIAL.DAT record 4: not as the trail left it (account 4)",
        "INITIAL.DAT record 9: not as the trail left it (account 9)"}},
      {"record 5 removed",
       [&](testing::Bytes& m, testing::Bytes&) { cut(m, record, 5); },
       {"INITIAL.DAT record 5: missing; the trail has account 5 there"}},
      {"a record put in after record 3",
       [&](testing::Bytes& m, testing::Bytes&) {
         testing::Bytes extra(m.begin() + 2 * record, m.begin() + 3 * record);
         extra[0] = 11;  // account 11
         m.insert(m.begin() + 3 * record, extra.begin(), extra.end());
       },
       {"INITIAL.DAT record 4: account 11, which the trail does not explain"}},
      {"records 3 and 6 swapped",
       [&](testing::Bytes& m, testing::Bytes&) {
         std::swap_ranges(m.begin() + 2 * record, m.begin() + 3 * record, m.begin() + 5 * record);
       },
       {"INITIAL.DAT record 3: not as the trail left it (account 6)",
        "INITIAL.DAT record 6: not as the trail left it (account 3)"}},
      {"the last two records cut off",
       [&](testing::Bytes& m, testing::Bytes&) { m.resize(8 * record); },
       {"INITIAL.DAT record 9: missing; the trail has account 9 there",
        "INITIAL.DAT record 10: missing; the trail has account 10 there"}},
      {"entries 2 and 7 changed, and a torn one after the last",
       [&](testing::Bytes&, testing::Bytes& l) {
         changed(l, entry, 2);
         changed(l, entry, 7);
         l.push_back(0);
       },
       {"KASTERO.DAT entry 2: not as the trail left it (account 2)",
        "KASTERO.DAT entry 7: not as the trail left it (account 7)",
        "KASTERO.DAT: bytes after its last whole entry"}},
      {"record 1 changed and entry 10 removed",
       [&](testing::Bytes& m, testing::Bytes& l) {
         changed(m, record, 1);
         cut(l, entry, 10);
       },
       {"INITIAL.DAT record 1: not as the trail left it (account 1)",
        "KASTERO.DAT entry 10: missing; the trail has account 10 there"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Bytes m = master, l = ledger;
    c.damage(m, l);
    write_bytes(master_file_name, m);
    write_bytes(ledger_file_name, l);
    const Ran audit = run_files({"audit"});
    EXPECT_EQ(audit.status, exit_problems);
    std::string said;
    for (const std::string& f : c.findings) said += f + "\n";
    said += std::to_string(c.findings.size()) +
            (c.findings.size() == 1 ? " finding" : " findings") + " in . (10 records)\n";
    EXPECT_EQ(audit.out, said);
  }
}

// history and day on a book that its trail does not explain: the report
// as the trail gives it, then a warning, and status 1.
TEST_F(TrailCommands, ReportsOnATrailThatDoesNotAuditWarn) {
  const std::vector<std::vector<std::string>> commands = {
      {"history"},
      {"history", "--account", "1", "--format", "json"},
      {"day", "3/3/1997"},
      {"day", "4/3/1997", "--by-operator"}};
  std::vector<Ran> whole;
  for (const auto& args : commands) whole.push_back(run_files(args));
  testing::Bytes master = read_bytes(master_file_name);
  master[99] ^= 0x40;
  write_bytes(master_file_name, master);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + " " + commands[i].back());
    ASSERT_EQ(whole[i].status, exit_ok) << whole[i].err;
    const Ran r = run_files(commands[i]);
    EXPECT_EQ(r.status, exit_problems);
    EXPECT_EQ(r.out, whole[i].out);
    EXPECT_EQ(r.err,
              std::string("kastero-files: warning: the audit trail of . does not explain its "
                          "book (audit tells why); ") +
                  (commands[i][0] == "day" ? "the totals may be wrong or not all of them\n"
                                           : "the history may be wrong or not all of it\n"));
  }
}

// A mistyped folder holds nothing of a book; an empty book holds at least
// the counter's lock file.
TEST(TrailCommandsWithoutABook, AFolderThatHoldsNoBookIsTold) {
  const std::vector<std::vector<std::string>> commands = {
      {"day", "3/3/1997"}, {"day", "3/3/1997", "--by-operator"}, {"history"}, {"audit"}};
  kastero::testing::WorkingDir dir;
  fs::create_directory("typo");
  fs::create_directory("empty");
  write_bytes("empty/KASTERO.LCK", {});
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    std::vector<std::string> args = command;
    args.push_back("typo");
    const Ran typo = run_files(args);
    EXPECT_EQ(typo.status, exit_problems);
    EXPECT_EQ(typo.out, "");
    EXPECT_EQ(typo.err,
              "kastero-files: cannot read the book typo: the folder holds no book (it has no "
              "INITIAL.DAT, KASTERO.DAT, KASTERO.LOG or KASTERO.LCK)\n");
    args.back() = "empty";
    const Ran empty = run_files(args);
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, exit_ok);
  }
}

// Numbers no counter writes, in a changed trail: the reports show what they
// can, and the audit names the line.
TEST_F(TrailCommands, ReportsOnAChangedTrailTakeNoNumberOutOfRange) {
  const testing::Bytes was = read_bytes(trail_file_name);
  std::string trail(was.begin(), was.end());
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"\"account\":1,", "\"account\":1e30,"},
        {"\"day\":3,", "\"day\":-1e300,"},
        {"\"record\":3,", "\"record\":1e19,"}}) {
    const std::size_t at = trail.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    trail.replace(at, from.size(), to);
  }
  write_bytes(trail_file_name, testing::Bytes(trail.begin(), trail.end()));
  const Ran history = run_files({"history"});
  EXPECT_EQ(history.status, exit_problems) << history.err;  // it does not audit
  EXPECT_EQ(lines_of(history.out).size(), 2u + 8u) << history.out;
  const Ran day = run_files({"day", "3/3/1997", "--by-operator"});
  EXPECT_NE(day.status, exit_usage) << day.err;
  const Ran audit = run_files({"audit"});
  EXPECT_EQ(audit.status, exit_problems);
  EXPECT_NE(audit.out.find("record 1: "), std::string::npos) << audit.out;
}

TEST_F(TrailCommands, DayCountsClosedAccountsAndEachOperatorsTill) {
  const Ran day = run_files({"day", "3/3/1997"});
  ASSERT_EQ(day.status, exit_ok) << day.err;
  EXPECT_EQ(day.err, "");
  // Account 2 is closed, its entries gone from the ledger; the trail keeps
  // its opening and its withdrawal on the day they were made.
  EXPECT_EQ(row_of(day.out, "WITHDRAWALS BY CHEQUE"), "1 250.00");
  EXPECT_EQ(row_of(day.out, "ACCOUNTS OPENED"), "2 1500.00");
  EXPECT_EQ(row_of(day.out, "DEPOSITS BY CASH"), "1 100.00");
  EXPECT_EQ(row_of(day.out, "ACCOUNTS CLOSED"), "0 0.00");

  // The next day: the closing paid out account 2's 650 at meena's till.
  const Ran next = run_files({"day", "4/3/1997", "--by-operator"});
  ASSERT_EQ(next.status, exit_ok) << next.err;
  const auto rows = lines_of(next.out);
  ASSERT_EQ(rows.size(), 2u + 7u + 1u + 1u + 2u + 2u + 2u) << next.out;
  EXPECT_EQ(rows[0].substr(0, 18), "TOTALS OF 4/3/1997");
  EXPECT_EQ(row_of(next.out, "WITHDRAWALS BY CASH"), "1 10.00");
  EXPECT_EQ(row_of(next.out, "ACCOUNTS CLOSED"), "1 650.00");
  EXPECT_EQ(rows[9], "");
  EXPECT_EQ(rows[10], "TOTALS OF 4/3/1997 BY OPERATOR");
  EXPECT_EQ(words_of(rows[11]),
            (std::vector<std::string>{"OPERATOR", "CASH", "IN", "CHEQUES", "IN", "CASH", "OUT",
                                      "CHEQUES", "OUT", "OPENINGS", "CLOSINGS", "INTEREST"}));
  EXPECT_EQ(row_of(next.out, "anil"), "0.00 0.00 10.00 0.00 0.00 0.00 0.00");
  EXPECT_EQ(row_of(next.out, "meena"), "0.00 0.00 0.00 0.00 0.00 650.00 0.00");
  // At the foot, the digest of the book as it stands, whatever the day.
  const Ran digest = run_files({"digest"});
  ASSERT_EQ(digest.status, exit_ok) << digest.err;
  EXPECT_EQ(rows[rows.size() - 2], "");
  EXPECT_EQ(rows.back(), "TRAIL DIGEST: " + lines_of(digest.out).at(0));
  EXPECT_EQ(lines_of(day.out).back(), rows.back());

  const Ran tills = run_files({"day", "3/3/1997", "--by-operator"});
  ASSERT_EQ(tills.status, exit_ok) << tills.err;
  const std::string totals = day.out.substr(0, day.out.find("\nTRAIL DIGEST: "));
  EXPECT_EQ(tills.out.substr(0, totals.size()), totals);  // the day's totals first
  EXPECT_EQ(row_of(tills.out, "anil"), "100.00 0.00 0.00 0.00 600.00 0.00 0.00");
  EXPECT_EQ(row_of(tills.out, "meena"), "0.00 40.00 0.00 250.00 900.00 0.00 0.00");
}

// Each amount is a single-precision float on record: the totals add their
// exact values, each rounded to the cent once, as the tables show it (a
// half cent to the even cent). These come from the ledger of a book from
// before its trail.
TEST(DayTotals, AddEveryAmountToTheCent) {
  const float most = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> amounts;
    const char* total;
  };
  const Case cases[] = {
      {{9'000'000, 1.75f}, "9000001.75"},  // 9000002.00 in single precision
      {{0.125f, 0.125f}, "0.24"},          // a half cent each, to the even cent
      {{0.375f}, "0.38"},
      {{0.1f, 0.2f, 0.7f}, "1.00"},  // none of them exact
      {{16'777'217.0f, 0.01f}, "16777216.01"},
      {{-5.5f, 2}, "-3.50"},
      {{std::numeric_limits<float>::denorm_min(), 1e-30f}, "0.00"},
      {{most, most}, "680564693277057719623408366969033850880.00"},
      {{-most}, "-340282346638528859811704183484516925440.00"},
      {{1, nan}, "nan"},
      {{inf, 3}, "inf"},
      {{inf, -inf}, "nan"},
  };
  for (const Case& c : cases) {
    kastero::testing::WorkingDir dir;
    testing::Book book;
    book.accounts = {testing::account(1, "ASHA", "ROAD", 0)};
    for (const float amount : c.amounts)
      book.entries.push_back(testing::entry(1, 3, 3, 1997, "CASH", 'D', 0, amount, 0));
    book.write();
    const Ran day = run_files({"day", "3/3/1997"});
    EXPECT_EQ(row_of(day.out, "DEPOSITS BY CASH"), std::to_string(c.amounts.size()) + " " + c.total)
        << c.total;
    // Before the trail, closings are on record nowhere.
    EXPECT_EQ(row_of(day.out, "ACCOUNTS CLOSED"), "(none)");
  }
}

// The same through the trail, in the book's totals and the till's.
TEST(DayTotals, TheTrailsAmountsToTheCentAtEachTill) {
  kastero::testing::WorkingDir dir;
  FolderBook anil(dir.folder(), Counter{.operator_name = "anil", .terminal = "", .host = ""});
  ASSERT_EQ(
      anil.open_account(
              {.name = "ASHA", .address = "", .verifier = "V", .deposit = 500, .date = monday})
          .outcome,
      Saved::done);
  for (const float amount : {9'000'000.0f, 1.75f})
    ASSERT_EQ(anil.post({.account = 1,
                         .kind = 'D',
                         .particular = "CASH",
                         .amount = amount,
                         .date = monday,
                         .interest_date = monday}),
              Saved::done);
  const Ran day = run_files({"day", "3/3/1997", "--by-operator"});
  ASSERT_EQ(day.status, exit_ok) << day.err;
  EXPECT_EQ(row_of(day.out, "DEPOSITS BY CASH"), "2 9000001.75");
  EXPECT_EQ(row_of(day.out, "anil"), "9000001.75 0.00 0.00 0.00 500.00 0.00 0.00");
}

TEST_F(TrailCommands, ABookWithoutATrailHasNoOperatorsOnRecord) {
  std::remove(trail_file_name);
  const Ran r = run_files({"day", "3/3/1997", "--by-operator"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_NE(r.err.find("no audit trail"), std::string::npos) << r.err;
  const Ran audit = run_files({"audit"});
  EXPECT_EQ(audit.status, exit_problems);
  EXPECT_NE(audit.out.find("no trail yet"), std::string::npos) << audit.out;
}

// A deposit made by a counter working in `folder`.
void deposit_in(const char* folder, int32_t account) {
  FolderBook book(Folder(posix_file_system(), folder));
  EXPECT_EQ(book.post({.account = account,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 5,
                       .date = tuesday,
                       .interest_date = tuesday}),
            Saved::done);
}

std::string copied_line(const char* name, const std::string& path) {
  return std::string("copied ") + name + " (" + std::to_string(read_bytes(path).size()) + " bytes)";
}

// A backup carries the trail beside the pair it explains: the copy audits
// whole, tells the same history, and a counter can go on in it.
TEST_F(TrailCommands, ABackupCarriesTheTrailThatExplainsItsFiles) {
  const Ran backup = run_files({"backup", "copy"});
  ASSERT_EQ(backup.status, exit_ok) << backup.err;
  const auto said = lines_of(backup.out);
  ASSERT_EQ(said.size(), 2u) << backup.out;
  EXPECT_EQ(said[1], copied_line(trail_file_name, trail_file_name) + " to copy");
  EXPECT_EQ(read_bytes("copy/KASTERO.LOG"), read_bytes(trail_file_name));
  const Ran audit = run_files({"audit", "copy"});
  EXPECT_EQ(audit.status, exit_ok) << audit.out << audit.err;
  EXPECT_EQ(run_files({"history", "copy"}).out, run_files({"history"}).out);
  deposit_in("copy", 1);
  const Ran after = run_files({"audit", "copy"});
  EXPECT_EQ(after.status, exit_ok) << after.out << after.err;
}

// A book with accounts from before its trail: its stock-taking's snapshot
// goes with the trail. A later backup of a book with no trail yet, over
// that one, leaves no trail beside files it does not explain.
TEST(TrailBackup, TheSnapshotGoesWithItsTrailAndNoTrailIsLeftBehind) {
  kastero::testing::WorkingDir dir;
  testing::good_book().write();
  deposit_in(".", 1);
  const Ran backup = run_files({"backup", "copy"});
  ASSERT_EQ(backup.status, exit_ok) << backup.err;
  const auto said = lines_of(backup.out);
  ASSERT_EQ(said.size(), 2u) << backup.out;
  EXPECT_EQ(said[1], copied_line(trail_file_name, trail_file_name) + " and " +
                         copied_line(stock_file_name, stock_file_name).substr(7) + " to copy");
  const Ran audit = run_files({"audit", "copy"});
  EXPECT_EQ(audit.status, exit_ok) << audit.out << audit.err;

  fs::create_directory("older");
  testing::good_book().write("older");
  const Ran over = run_files({"backup", "copy", "older", "--replace"});
  ASSERT_EQ(over.status, exit_ok) << over.err;
  EXPECT_EQ(lines_of(over.out).size(), 1u) << over.out;
  EXPECT_TRUE(read_bytes("copy/KASTERO.LOG").empty());
  EXPECT_TRUE(read_bytes("copy/KASTERO.STK").empty());
  const Ran none = run_files({"audit", "copy"});
  EXPECT_NE(none.out.find("no trail yet"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace kastero::back_office
