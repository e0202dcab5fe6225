// The audit trail: one record for each save, exactly as the save left the
// files; a book that held accounts before has them taken stock of; and the
// audit finds every way the trail or the files were changed behind it.
#include "book/audit_trail.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"
#include "text/json.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::write_bytes;

const Counter anil{.operator_name = "anil", .terminal = "/dev/pts/3", .host = "branch-7"};
const Date march{.day = 2, .month = 3, .year = 1997};

// The lines in the order each_trail_line() hands them over. A failed read fails the test, yet what
// was read is still returned.
std::vector<std::string> trail_lines(const Folder& folder) {
  std::vector<std::string> lines;
  EXPECT_TRUE(each_trail_line(folder, [&](std::string_view l) { lines.emplace_back(l); }));
  return lines;
}

// A line that does not parse fails the test and gives a null Value. Lookups in it then find no
// member, so text_of() and number_of() return their marks for nothing.
json::Value record(const std::string& line) {
  std::optional<json::Value> v = json::parse(line);
  EXPECT_TRUE(v.has_value()) << line;
  return v.value_or(json::Value{});
}

std::string text_of(const json::Value& v, const char* name) {
  const json::Value* m = v.member(name);
  return m != nullptr && m->text() != nullptr ? *m->text() : "<none>";
}
double number_of(const json::Value& v, const char* name) {
  const json::Value* m = v.member(name);
  return m != nullptr && m->number() != nullptr ? *m->number() : -1;
}

// A book in a temporary folder, with the audit clock held at one instant so that the time in a
// record, which its hash covers, is the same on every run. The members are built in the order they
// stand, and that order matters: folder comes from dir, and book is opened on folder.
class AuditTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    set_audit_clock([] { return std::time_t{857300000}; });  // 1997-03-02T10:53:20Z
  }
  void TearDown() override { set_audit_clock({}); }
  std::vector<AuditFinding> audit() { return audit_folder_book(folder); }
  // Hides the free function of the same name, so a test that looks at another folder has to write
  // kastero::trail_lines().
  std::vector<std::string> trail_lines() { return kastero::trail_lines(folder); }
  testing::TempDir dir;
  const Folder folder = dir.folder();
  FolderBook book{folder, anil};
};

// Takes one account through opening, deposit, change of name and closing, and expects one record
// for each step. The opening is compared as a whole line; then all four are checked for the parts
// their kind must have and for the chain of hashes. Last, the audit must find nothing.
TEST_F(AuditTrail, EverySaveHasItsRecordAsTheFilesHoldIt) {
  ASSERT_EQ(book.open_account({.name = "RAVI \x81",
                               .address = "12 MG ROAD",
                               .verifier = "ANIL",
                               .deposit = 600,
                               .date = march})
                .outcome,
            Saved::done);
  ASSERT_EQ(book.post({.account = 1,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 100.5f,
                       .date = march,
                       .interest_date = march}),
            Saved::done);
  // The empty address leaves the old one in place: the closing's record below still has 12 MG
  // ROAD. This change and the closing are dated today(), so their lines differ from day to day.
  ASSERT_EQ(book.change_name_address(1, "RAVI KUMAR", "", today()), Saved::done);
  ASSERT_EQ(book.close_account(1, today()), Saved::done);
  const std::vector<std::string> lines = trail_lines();
  ASSERT_EQ(lines.size(), 4u);

  // The opening, whole: who, when, and the account and entry to the byte;
  // the name's CP437 byte 0x81 as UTF-8.
  EXPECT_EQ(lines[0],
            "{\"time\":\"1997-03-02T10:53:20Z\",\"date\":{\"day\":2,\"month\":3,\"year\":1997},\"op"
            "erator\":\"anil\",\"terminal\":\"/dev/pts/3\",\"host\":\"branch-7\",\"change\":\"open"
            "\",\"account\":1,\"before\":null,\"after\":{\"account\":1,\"name\":\"RAVI \xc3\xbc\","
            "\"address\":\"12 MG ROAD\",\"balance\":600,\"bytes\":\"0100000052415649208100000000000"
            "00000000000000000000000000000000000003132204d4720524f414400000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000001644\"}"
            ",\"entries\":[{\"account\":1,\"particular\":\"INITIAL\",\"date\":{\"day\":2,\"month\":"
            "3,\"year\":1997},\"kind\":\"D\",\"interest\":0,\"amount\":600,\"balance\":600,\"bytes"
            "\":\"01000000494e495449414c00000000000200000003000000cd0700004400000000000000000016440"
            "0001644\"}],\"verifier\":\"ANIL\",\"previous\":\"0000000000000000000000000000000000000"
            "000000000000000000000000000\",\"record\":1,\"hash\":\"e9a992da5e5286cf3cee648b091bb08e"
            "4ff6d6e24933cdb19728f02750b4912d\"}");
  const json::Value opening = record(lines[0]);
  EXPECT_EQ(text_of(opening, "verifier"), "ANIL");
  EXPECT_EQ(text_of(opening, "previous"), std::string(64, '0'));
  const json::Value* entries = opening.member("entries");
  ASSERT_TRUE(entries != nullptr && entries->array() != nullptr);
  ASSERT_EQ(entries->array()->size(), 1u);
  EXPECT_EQ(text_of((*entries->array())[0], "particular"), "INITIAL");

  struct Expected {
    const char* change;
    bool before, after;
    std::size_t entries;
  };
  // An opening has no account before it and a closing none after. A change of name moves no money
  // and so brings no entry, while the closing keeps both entries it removed, INITIAL and CASH.
  const Expected expected[] = {{"open", false, true, 1},
                               {"transaction", true, true, 1},
                               {"modify", true, true, 0},
                               {"close", true, false, 2}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].change);
    const json::Value r = record(lines[i]);
    EXPECT_EQ(number_of(r, "record"), static_cast<double>(i + 1));
    EXPECT_EQ(text_of(r, "change"), expected[i].change);
    EXPECT_EQ(text_of(r, "operator"), "anil");
    EXPECT_EQ(number_of(r, "account"), 1);
    EXPECT_EQ(!r.member("before")->is_null(), expected[i].before);
    EXPECT_EQ(!r.member("after")->is_null(), expected[i].after);
    EXPECT_EQ(r.member("entries")->array()->size(), expected[i].entries);
    const std::optional<LineHashes> h = line_hashes(lines[i]);
    ASSERT_TRUE(h);
    // carried is the hash written in the line, computed the one worked out from its content; an
    // edit that leaves the hash alone sets them apart.
    EXPECT_EQ(h->carried, h->computed);
    if (i > 0) {
      // The link between records: previous repeats the hash of the line before, which fixes the
      // order of the lines too.
      EXPECT_EQ(text_of(r, "previous"), text_of(record(lines[i - 1]), "hash"));
    }
  }
  // The transaction's record: the balance before and after, and its entry.
  const json::Value deposit = record(lines[1]);
  EXPECT_EQ(number_of(*deposit.member("before"), "balance"), 600);
  EXPECT_EQ(number_of(*deposit.member("after"), "balance"), 700.5);
  EXPECT_EQ(number_of((*deposit.member("entries")->array())[0], "amount"), 100.5);
  // The modification keeps what it kept; the closing keeps what it removed.
  EXPECT_EQ(text_of(*record(lines[2]).member("before"), "name"), "RAVI \xc3\xbc");
  EXPECT_EQ(text_of(*record(lines[2]).member("after"), "name"), "RAVI KUMAR");
  EXPECT_EQ(text_of(*record(lines[3]).member("before"), "address"), "12 MG ROAD");
  EXPECT_TRUE(audit().empty());
}

// Writes an account and its entry straight into the files, as in a book used before it had a
// trail. The audit must say that there is no trail, the first save must put a stock record ahead
// of its own, and the audit must then depend on the snapshot. A second, empty book shows the other
// case: its first record is the opening itself.
TEST_F(AuditTrail, ABookWithAccountsBeforeItsTrailIsTakenStockOfFirst) {
  ASSERT_TRUE(append_master_record(folder, make_account(1, "ASHA", "ROAD", 500)));
  ASSERT_TRUE(append_ledger_entry(folder, make_entry(1, march, 'D', "INITIAL", 0, 500, 500)));
  const std::vector<AuditFinding> before = audit();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].text.find("no trail yet"), std::string::npos);
  ASSERT_EQ(book.post({.account = 1,
                       .kind = 'W',
                       .particular = "CHEQUE",
                       .amount = 50,
                       .date = march,
                       .interest_date = march}),
            Saved::done);
  const std::vector<std::string> lines = trail_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(record(lines[0]), "change"), "stock");
  // What it found is in the snapshot beside the trail, whole records.
  const json::Value first = record(lines[0]);
  const json::Value* stock = first.member("stock");
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(number_of(*stock, "accounts"), 1);
  EXPECT_EQ(number_of(*stock, "entries"), 1);
  Bytes snapshot = read_bytes(dir.file(master_file_name));
  const Bytes ledger_then = read_bytes(dir.file(ledger_file_name));
  // The ledger has two entries by now, and the snapshot was taken before the withdrawal added the
  // second, so only the first counts. Only sizes are compared: the master file read here already
  // has the balance after the withdrawal, 450 in place of 500.
  snapshot.insert(snapshot.end(), ledger_then.begin(), ledger_then.begin() + LedgerEntry::size);
  EXPECT_EQ(read_bytes(dir.file(stock_file_name)).size(), snapshot.size());
  EXPECT_EQ(text_of(record(lines[1]), "change"), "transaction");
  EXPECT_TRUE(audit().empty());
  // Without its snapshot, or with one changed, the trail explains nothing.
  const Bytes kept = read_bytes(dir.file(stock_file_name));
  Bytes changed = kept;
  // One flipped bit must be enough; the size stays the same, so only the content can give it away.
  changed[10] ^= 1;
  for (const Bytes& bytes : {Bytes{}, changed}) {
    write_bytes(dir.file(stock_file_name), bytes);
    const std::vector<AuditFinding> findings = audit();
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0].record, 1u);
    EXPECT_NE(findings[0].text.find("snapshot"), std::string::npos) << findings[0].text;
  }
  write_bytes(dir.file(stock_file_name), kept);
  // A new, empty book needs none.
  testing::TempDir empty;
  FolderBook new_book{empty.folder(), anil};
  ASSERT_EQ(new_book
                .open_account(
                    {.name = "N", .address = "A", .verifier = "V", .deposit = 500, .date = march})
                .outcome,
            Saved::done);
  ASSERT_EQ(kastero::trail_lines(empty.folder()).size(), 1u);
  EXPECT_EQ(text_of(record(kastero::trail_lines(empty.folder())[0]), "change"), "open");
}

// Builds a trail of four records, then damages copies of it and of the files, one way at a time,
// and asks audit_book() what it finds. It works on lines and bytes in memory, so no case sees the
// damage of another. The first finding must name the right record and the right reason; later
// findings are left open.
TEST_F(AuditTrail, TheAuditFindsWhatWasChangedBehindTheTrail) {
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(book.open_account({.name = "HOLDER",
                                 .address = "ROAD",
                                 .verifier = "V",
                                 .deposit = 500 + static_cast<float>(n),
                                 .date = march})
                  .outcome,
              Saved::done);
  }
  ASSERT_EQ(book.post({.account = 2,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 7,
                       .date = march,
                       .interest_date = march}),
            Saved::done);
  const Bytes master = read_bytes(dir.file(master_file_name)),
              ledger = read_bytes(dir.file(ledger_file_name));
  const std::vector<std::string> lines = trail_lines();
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_TRUE(audit().empty());
  // damage gets the lines, the master bytes and the ledger bytes, in that order, and changes them
  // in place. A record of 0 stands for a finding about the files, which belongs to no line.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&, Bytes&, Bytes&)> damage;
    uint64_t record;  // of the first finding
    const char* says;
  };
  // Records are counted by place, from 1. With the second line removed, the old third stands in
  // second place, and its previous is not the hash of the first; with the two swapped, the same
  // line comes second.
  const Case cases[] = {
      {"a changed digit",
       [](std::vector<std::string>& l, Bytes&, Bytes&) {
         // The name, its quotes and the colon take ten characters, so at + 12 is the last digit:
         // 501 becomes 509 while the hash stays as it was.
         const std::size_t at = l[1].find("\"balance\":501");
         l[1][at + 12] = '9';
       },
       2, "changed"},
      {"a removed line",
       [](std::vector<std::string>& l, Bytes&, Bytes&) { l.erase(l.begin() + 1); }, 2,
       "broken link"},
      {"a reordered pair",
       [](std::vector<std::string>& l, Bytes&, Bytes&) { std::swap(l[1], l[2]); }, 2,
       "broken link"},
      {"an entry added behind the trail",
       [](std::vector<std::string>&, Bytes&, Bytes& led) {
         // The entry is right in itself, 500 and a deposit of 1 making 501; what gives it away is
         // that no record speaks of it.
         unsigned char e[LedgerEntry::size];
         encode(make_entry(1, march, 'D', "CASH", 0, 1, 501), e);
         led.insert(led.end(), e, e + sizeof e);
       },
       0, "which the trail does not explain"},
      {"a balance changed behind the trail",
       [](std::vector<std::string>&, Bytes& mas, Bytes&) { mas[AccountRecord::size + 99] ^= 1; }, 0,
       "not as the trail left it"},
      // Numbers no writer writes: refused as such, never cast out of range.
      {"a record number past a double's range",
       [](std::vector<std::string>& l, Bytes&, Bytes&) {
         // strtod() gives infinity for 1e400, so parse() refuses the whole line. Its own number is
         // lost with it, and the 2 expected here comes from its place.
         const std::size_t at = l[1].find("\"record\":2");
         l[1].replace(at, 10, "\"record\":1e400");
       },
       2, "not a record"},
      {"an account number past an account's range, in a sealed last line",
       [](std::vector<std::string>& l, Bytes&, Bytes&) {
         // parse() accepts 1e30, so the range of an account is what must refuse it. The hash is
         // put right again, or the finding would be a changed line, and the last line is used
         // because no later one links to its hash.
         std::string& last = l.back();
         last.replace(last.find("\"account\":2"), 11, "\"account\":1e30");
         const std::optional<LineHashes> h = line_hashes(last);
         ASSERT_TRUE(h.has_value());
         last.replace(last.rfind(h->carried), h->carried.size(), h->computed);
       },
       4, "not a record of a change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> l = lines;
    Bytes m = master, e = ledger;
    c.damage(l, m, e);
    const std::vector<AuditFinding> findings = audit_book(l, m, e);
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0].record, c.record) << findings[0].text;
    EXPECT_NE(findings[0].text.find(c.says), std::string::npos) << findings[0].text;
  }
}

}  // namespace
}  // namespace kastero

namespace kastero {
namespace {

// Compares the encoded records and not the fields, so that bytes without a meaning, such as
// alignment, count as well.
bool same_bytes(const AccountRecord& a, const AccountRecord& b) {
  unsigned char x[AccountRecord::size], y[AccountRecord::size];
  encode(a, x);
  encode(b, y);
  return std::memcmp(x, y, sizeof x) == 0;
}

// Every kind of change, written and read back: the same event, to the
// byte of every record, with who made it and its place in the chain.
TEST(TrailRecord, ReadsBackWhatALineRecords) {
  AccountRecord asha = make_account(7, "ASHA \x81", "ROAD", 500);
  asha.alignment[1] = 0xA5;  // bytes of no meaning come back too
  AccountRecord richer = asha;
  richer.balance = 600.25f;
  const LedgerEntry opening = make_entry(7, march, 'D', "INITIAL", 0, 500, 500);
  const LedgerEntry deposit = make_entry(7, march, 'D', "CASH", 0.5f, 99.75f, 600.25f);
  // One event of each kind, with the parts that belong to it; what is not set must come back
  // empty. The stock's hashes are short texts, which the reader must take as they are.
  const AuditEvent events[] = {
      {.change = Change::open, .account = 7, .date = march, .after = asha, .entries = {opening}},
      {.change = Change::transaction,
       .account = 7,
       .date = march,
       .before = asha,
       .after = richer,
       .entries = {deposit}},
      {.change = Change::modify, .account = 7, .date = march, .before = richer, .after = asha},
      {.change = Change::close,
       .account = 7,
       .date = march,
       .before = asha,
       .entries = {opening, deposit}},
      {.change = Change::stock,
       .date = march,
       .stock = {.accounts = 3, .entries = 9, .master_sha256 = "ab", .ledger_sha256 = "cd"}},
  };
  // Starts as the end of an empty trail and moves on with each line, so the five events make one
  // chain numbered 1 to 5.
  TrailEnd end;
  for (const AuditEvent& e : events) {
    SCOPED_TRACE(change_name(e.change));
    const std::string line = audit_line(e, anil, 857300000, end);
    const std::optional<TrailRecord> r = read_trail_record(line);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->whole_change);
    EXPECT_EQ(r->whole_stock, e.change == Change::stock);
    EXPECT_EQ(r->change(), e.change);
    EXPECT_EQ(r->kind, change_name(e.change));
    EXPECT_EQ(r->number, static_cast<int64_t>(end.records + 1));
    EXPECT_EQ(r->previous, end.previous_hash);
    EXPECT_EQ(r->time, "1997-03-02T10:53:20Z");
    EXPECT_EQ(r->counter.operator_name, "anil");
    EXPECT_EQ(r->counter.terminal, "/dev/pts/3");
    EXPECT_EQ(r->counter.host, "branch-7");
    const AuditEvent& back = r->event;
    EXPECT_EQ(back.account, e.account);
    EXPECT_EQ(back.date, e.date);
    ASSERT_EQ(back.before.has_value(), e.before.has_value());
    if (e.before) {
      EXPECT_TRUE(same_bytes(*back.before, *e.before));
    }
    ASSERT_EQ(back.after.has_value(), e.after.has_value());
    if (e.after) {
      EXPECT_TRUE(same_bytes(*back.after, *e.after));
    }
    ASSERT_EQ(back.entries.size(), e.entries.size());
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
      unsigned char x[LedgerEntry::size], y[LedgerEntry::size];
      encode(back.entries[i], x);
      encode(e.entries[i], y);
      EXPECT_EQ(std::memcmp(x, y, sizeof x), 0) << i;
    }
    EXPECT_EQ(back.stock.accounts, e.stock.accounts);
    EXPECT_EQ(back.stock.entries, e.stock.entries);
    EXPECT_EQ(back.stock.master_sha256, e.stock.master_sha256);
    // Last in the loop: the checks of number and previous need the end as it was before this line.
    end = trail_end_after(end, line);
  }
}

// A line changed outside the program: what holds what a save writes is
// read, the rest is none, and the record says it is not whole.
TEST(TrailRecord, AChangedLineIsReadAsFarAsItHolds) {
  const AuditEvent deposit{.change = Change::transaction,
                           .account = 7,
                           .date = march,
                           .before = make_account(7, "ASHA", "ROAD", 500),
                           .after = make_account(7, "ASHA", "ROAD", 600),
                           .entries = {make_entry(7, march, 'D', "CASH", 0, 100, 600),
                                       make_entry(7, march, 'D', "CASH", 0, 100, 700)}};
  const std::string line = audit_line(deposit, anil, 857300000, TrailEnd{});
  // The first `from` after `after` made `to`.
  const auto changed = [&](const std::string& from, const std::string& to, const char* after = "") {
    std::string l = line;
    // The line has several "bytes" members. Searched from the start, the first is that of the
    // account before; searched from "entries", it is the first entry's.
    const std::size_t at = l.find(from, l.find(after));
    EXPECT_NE(at, std::string::npos) << from;
    return l.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string line;
    bool before, after;
    std::size_t entries;
    bool account;
  };
  // Accounts and entries are encoded with the account number first, low byte leading, hence the
  // 07. Spelled "bites", the member is not found and the account before is lost. 0A is still read
  // as a byte, though the writer uses small letters; zz is none, so that entry falls out and one
  // of two is left. In the first case only the outer account number is spoilt, and the records
  // inside keep theirs.
  const Case cases[] = {
      {"an account past an account's range", changed("\"account\":7,", "\"account\":1e30,"), true,
       true, 2, false},
      {"no bytes before", changed("\"bytes\":\"07", "\"bites\":\"07"), false, true, 2, true},
      {"bytes in capitals", changed("\"bytes\":\"07", "\"bytes\":\"0A"), true, true, 2, true},
      {"an entry's bytes in capitals", changed("\"bytes\":\"07", "\"bytes\":\"0A", "entries"), true,
       true, 2, true},
      {"one entry of two spoilt", changed("\"bytes\":\"07", "\"bytes\":\"zz", "entries"), true,
       true, 1, true},
      {"no change named", changed("\"change\":\"transaction\"", "\"change\":7"), true, true, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TrailRecord> r = read_trail_record(c.line);
    ASSERT_TRUE(r);
    // What could be read is handed over, but it must not pass for a whole record of a change.
    EXPECT_FALSE(r->whole_change);
    EXPECT_EQ(r->event.before.has_value(), c.before);
    EXPECT_EQ(r->event.after.has_value(), c.after);
    EXPECT_EQ(r->event.entries.size(), c.entries);
    EXPECT_EQ(r->event.account, c.account ? 7 : 0);
    EXPECT_EQ(r->counter.operator_name, "anil");
  }
  // Valid JSON that is no object, and an object cut short, give no record at all. An object
  // without members does give one, with has_members false and no change named.
  EXPECT_FALSE(read_trail_record("[1,2]"));
  EXPECT_FALSE(read_trail_record("{\"change\":"));
  const std::optional<TrailRecord> empty = read_trail_record("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_members);
  EXPECT_FALSE(empty->whole_change);
  EXPECT_FALSE(empty->change());
}

}  // namespace
}  // namespace kastero
