// history, audit and day from the audit trail: what a folder's trail says,
// told as the back office tells it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "fixtures/book.hpp"
#include "fixtures/readers.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"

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

// A day at two tills: anil and meena each open an account and take money
// in and out; meena's account is closed on the next day.
class TrailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    set_audit_clock([] { return std::time_t{857390000}; });
    FolderBook anil(Counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "b7"});
    FolderBook meena(Counter{.operator_name = "meena", .terminal = "/dev/pts/2", .host = "b7"});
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
    ASSERT_EQ(meena.change_name_address(2, "BIMAL RAO", ""), Saved::done);
    ASSERT_EQ(meena.close_account(2), Saved::done);
    set_audit_clock({});
  }
  kastero::testing::TempDir dir;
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
  EXPECT_EQ(history.status, exit_ok) << history.err;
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
  // Account 2 is closed, its entries gone from the ledger; the trail keeps
  // its opening and its withdrawal on the day they were made.
  const auto row = [&](const std::string& label) {
    for (const std::string& line : lines_of(day.out))
      if (line.starts_with(label)) {
        std::string cells;
        for (std::size_t i = label.size(); i < line.size(); ++i)
          if (line[i] != ' ' || (!cells.empty() && cells.back() != ' ')) cells += line[i];
        return cells;
      }
    return std::string("(none)");
  };
  EXPECT_EQ(row("WITHDRAWALS BY CHEQUE"), "1 250.00");
  EXPECT_EQ(row("ACCOUNTS OPENED"), "2 1500.00");
  EXPECT_EQ(row("DEPOSITS BY CASH"), "1 100.00");
  const Ran tills = run_files({"day", "3/3/1997", "--by-operator"});
  ASSERT_EQ(tills.status, exit_ok) << tills.err;
  const auto rows = lines_of(tills.out);
  ASSERT_EQ(rows.size(), 5u) << tills.out;  // title, heading, rule, anil, meena
  EXPECT_EQ(rows[3].substr(0, 4), "anil");
  EXPECT_NE(rows[3].find("100.00"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4].substr(0, 5), "meena");
  EXPECT_NE(rows[4].find("40.00"), std::string::npos) << rows[4];
  EXPECT_NE(rows[4].find("250.00"), std::string::npos) << rows[4];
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
  const fs::path back = fs::current_path();
  fs::current_path(folder);
  FolderBook book;
  EXPECT_EQ(book.post({.account = account,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 5,
                       .date = tuesday,
                       .interest_date = tuesday}),
            Saved::done);
  fs::current_path(back);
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
  kastero::testing::TempDir dir;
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
