// The digest of a folder's trail, and the audit's arithmetic: a trail
// rewritten and hashed again is found against a digest taken before, and
// a record whose sums do not add up is found however well it is chained.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "fixtures/book.hpp"
#include "fixtures/readers.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"
#include "text/json.hpp"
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

// The work of a day at two tills, and what an insider may make of it
// instead: each the book the counters would have left had the day been
// so, its trail whole and its chain hashed in turn.
struct Day {
  float withdrawal = 10;
  bool forged_early = false;  // a deposit of a million before anil's first
  bool cheque = true;         // meena's cheque deposit
  bool close = true;          // the day's last save
  bool forged_last = false;   // a deposit of a million at the end
};

Folder folder_at(const fs::path& path) {
  return Folder(posix_file_system(), path.string());
}

// Saves as anil and meena in a folder, with the audit's clock held still.
class Tills {
 public:
  explicit Tills(const fs::path& folder)
      : anil_(folder_at(folder),
              Counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "b7"}),
        meena_(folder_at(folder),
               Counter{.operator_name = "meena", .terminal = "/dev/pts/2", .host = "b7"}) {}
  static void open(Book& b, const char* name, float deposit) {
    ASSERT_EQ(
        b.open_account(
             {.name = name, .address = "ROAD", .verifier = "V", .deposit = deposit, .date = monday})
            .outcome,
        Saved::done);
  }
  static void post(Book& b, int32_t account, char kind, const char* how, float amount,
                   kastero::Date date) {
    ASSERT_EQ(b.post({.account = account,
                      .kind = kind,
                      .particular = how,
                      .amount = amount,
                      .date = date,
                      .interest_date = date}),
              Saved::done);
  }
  FolderBook& anil() { return anil_; }
  FolderBook& meena() { return meena_; }

 private:
  FolderBook anil_, meena_;
};

// The day's book made in `folder` (made anew).
void make_day(const fs::path& folder, const Day& d) {
  fs::create_directories(folder);
  {
    Tills t(folder);
    Tills::open(t.anil(), "ASHA", 600);
    Tills::open(t.meena(), "BIMAL", 900);
    if (d.forged_early) Tills::post(t.anil(), 1, 'D', "CASH", 1e6f, monday);
    Tills::post(t.anil(), 1, 'D', "CASH", 100, monday);
    if (d.cheque) Tills::post(t.meena(), 1, 'D', "CHEQUE", 40, monday);
    Tills::post(t.anil(), 1, 'W', "CASH", d.withdrawal, monday);
    EXPECT_EQ(t.meena().change_name_address(2, "BIMAL RAO", "", monday), Saved::done);
    if (d.close) {
      EXPECT_EQ(t.meena().close_account(2, monday), Saved::done);
    }
    if (d.forged_last) Tills::post(t.anil(), 1, 'D', "CASH", 1e6f, monday);
  }
}

void copy_files(const fs::path& from, const fs::path& to, const std::vector<const char*>& names) {
  for (const char* name : names)
    fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
}

std::string digest_of(const std::string& folder) {
  const Ran r = run_files({"digest", folder});
  EXPECT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(r.err, "");
  return lines_of(r.out).empty() ? "" : lines_of(r.out)[0];
}

// What the audit says of the digest: its lines that begin "digest:".
std::vector<std::string> digest_findings(const Ran& audit) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(audit.out))
    if (line.starts_with("digest: ")) out.push_back(line);
  return out;
}

class TrailDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_audit_clock([] { return std::time_t{857390000}; });
  }
  void TearDown() override {
    set_audit_clock({});
    set_date_source({});
  }
  kastero::testing::WorkingDir dir;
};

TEST_F(TrailDigest, OneLineNamingTheLastRecordThatHoldsAcrossLaterSaves) {
  make_day("book", {});
  const std::string digest = digest_of("book");
  const std::vector<std::string> words = [&] {
    std::vector<std::string> w;
    for (std::size_t at = 0, end; at < digest.size(); at = end + 1) {
      end = std::min(digest.find(' ', at), digest.size());
      w.push_back(digest.substr(at, end - at));
    }
    return w;
  }();
  ASSERT_EQ(words.size(), 5u) << digest;
  EXPECT_EQ(words[0], "TRAIL1");
  EXPECT_EQ(words[1], "7");
  EXPECT_EQ(words[2].size(), 16u);
  EXPECT_EQ(words[3].size(), 64u);
  EXPECT_EQ(words[4].size(), 4u);
  // The last record's hash, as its line carries it.
  const testing::Bytes log = read_bytes("book/KASTERO.LOG");
  const std::vector<std::string> lines = lines_of(std::string(log.begin(), log.end()));
  EXPECT_NE(lines.back().find("\"hash\":\"" + words[3] + "\""), std::string::npos);
  EXPECT_NE(lines.front().find("\"hash\":\"" + words[2]), std::string::npos);

  const Ran held = run_files({"audit", "book", "--digest", digest});
  EXPECT_EQ(held.status, exit_ok) << held.out;
  EXPECT_EQ(held.out, "");
  // Typed back in capitals, with more blanks, it is the same digest.
  std::string typed;
  for (const std::string& w : words) {
    for (const char c : w) typed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    typed += "   ";
  }
  EXPECT_EQ(run_files({"audit", "book", "--digest", typed}).status, exit_ok);

  // The next day's saves come after the digest's record: it still holds.
  {
    Tills t("book");
    Tills::post(t.anil(), 1, 'D', "CASH", 5, tuesday);
    Tills::open(t.meena(), "CHITRA", 700);
  }
  EXPECT_EQ(run_files({"audit", "book", "--digest", digest}).status, exit_ok);
  EXPECT_NE(digest_of("book"), digest);
}

// Each rewrite an insider with the folder may make, all of them consistent
// (the files what the trail leaves, the chain hashed again), so that the
// audit alone finds nothing; against the digest taken at the day's foot,
// each is one finding.
TEST_F(TrailDigest, EveryRewriteOfTheTrailBeforeTheDigestsRecordIsFound) {
  make_day("book", {});
  const std::string digest = digest_of("book");
  const char* rewritten =
      "digest: record 7 is not the one the digest was taken of: the trail up to it was "
      "rewritten";
  const char* begun_again =
      "digest: record 1 is not the first record the digest was taken of: the trail was begun "
      "again";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string finding;
  };
  const Case cases[] = {
      {"a withdrawal of 10 rewritten as 5",
       [](const fs::path& f) { make_day(f, {.withdrawal = 5}); }, rewritten},
      {"a forged deposit put in before the digest's record",
       [](const fs::path& f) { make_day(f, {.forged_early = true}); }, rewritten},
      {"the last save in the digest replaced by a forged deposit",
       [](const fs::path& f) { make_day(f, {.close = false, .forged_last = true}); }, rewritten},
      {"a record removed before the digest's, and one more save since",
       [](const fs::path& f) { make_day(f, {.cheque = false, .forged_last = true}); }, rewritten},
      {"a record removed before the digest's",
       [](const fs::path& f) { make_day(f, {.cheque = false}); },
       "digest: the trail ends at record 6, before record 7 that the digest names: records were "
       "removed"},
      {"the last save rolled back", [](const fs::path& f) { make_day(f, {.close = false}); },
       "digest: the trail ends at record 6, before record 7 that the digest names: records were "
       "removed"},
      {"the trail replaced by one stock-taking of the files",
       [&](const fs::path& f) {
         fs::create_directories(f);
         copy_files("book", f, {"INITIAL.DAT", "KASTERO.DAT"});
         const testing::Bytes m = read_bytes("book/INITIAL.DAT"),
                              l = read_bytes("book/KASTERO.DAT");
         const auto text = [](const testing::Bytes& b) { return std::string(b.begin(), b.end()); };
         const AuditEvent stock{.change = Change::stock,
                                .date = tuesday,
                                .stock = {.accounts = m.size() / AccountRecord::size,
                                          .entries = l.size() / LedgerEntry::size,
                                          .master_sha256 = sha256_hex(text(m)),
                                          .ledger_sha256 = sha256_hex(text(l))}};
         const std::string line =
             audit_line(stock, Counter{.operator_name = "anil", .terminal = "", .host = ""},
                        857400000, TrailEnd{}) +
             "\n";
         write_bytes((f / "KASTERO.LOG").string(), testing::Bytes(line.begin(), line.end()));
         testing::Bytes snapshot = m;
         snapshot.insert(snapshot.end(), l.begin(), l.end());
         write_bytes((f / "KASTERO.STK").string(), snapshot);
       },
       begun_again},
      {"the trail deleted and begun again by the next save",
       [&](const fs::path& f) {
         // The next save finds the data files and no trail: it takes stock.
         fs::create_directories(f);
         copy_files("book", f, {"INITIAL.DAT", "KASTERO.DAT"});
         {
           Tills t(f);
           Tills::post(t.anil(), 1, 'D', "CASH", 5, tuesday);
         }
       },
       begun_again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = fs::path("rewrites") / std::to_string(&c - cases);
    c.make(folder);
    const Ran alone = run_files({"audit", folder.string()});
    EXPECT_EQ(alone.status, exit_ok) << alone.out << alone.err;
    const Ran audit = run_files({"audit", folder.string(), "--digest", digest});
    EXPECT_EQ(audit.status, exit_problems) << audit.out;
    EXPECT_EQ(digest_findings(audit), std::vector<std::string>{c.finding}) << audit.out;
    EXPECT_EQ(lines_of(audit.out).size(), 2u) << audit.out;  // the finding and the sum
  }
}

TEST_F(TrailDigest, AMalformedDigestIsAUsageError) {
  make_day("book", {});
  const std::string digest = digest_of("book");
  std::string typo = digest;
  typo[30] = typo[30] == 'a' ? 'b' : 'a';  // a digit of the last record's hash
  std::string later = digest;
  later.replace(7, 1, "8");  // another record, the check as it was
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {"", "five words"},
      {"TRAIL2" + digest.substr(6), "five words"},
      {digest + " 00", "five words"},
      {typo, "does not check"},
      {later, "does not check"},
      {"TRAIL1 07" + digest.substr(8), "a whole number from 1"},
      {"TRAIL1 0" + digest.substr(8), "a whole number from 1"},
      {digest.substr(0, digest.size() - 1) + "g", "16, 64 and 4 hex digits"},
      {digest.substr(0, 20) + digest.substr(21), "16, 64 and 4 hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Ran r = run_files({"audit", "book", "--digest", c.line});
    EXPECT_EQ(r.status, exit_usage);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kastero-files: --digest: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  // Only audit takes one.
  EXPECT_EQ(run_files({"history", "book", "--digest", digest}).status, exit_usage);
}

TEST_F(TrailDigest, ABookWithoutATrailHasNoDigest) {
  fs::create_directories("book");
  write_bytes("book/KASTERO.LCK", {});
  const Ran r = run_files({"digest", "book"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "kastero-files: book has no sealed record in its audit trail: there is nothing to "
            "take a digest of\n");
  const Ran day = run_files({"day", "3/3/1997", "book"});
  EXPECT_EQ(day.status, exit_ok) << day.err;
  EXPECT_EQ(lines_of(day.out).back(), "TRAIL DIGEST: NONE, NO RECORD SEALED ON THE TRAIL YET");
}

// ------------------------------------------------------------ arithmetic

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::string> trail_of(const std::string& folder) {
  const testing::Bytes bytes = read_bytes(folder + "/KASTERO.LOG");
  return lines_of(std::string(bytes.begin(), bytes.end()));
}

// The lines from `from` (from 0) sealed again in turn, as one who can
// write the folder would: numbered, linked and hashed as the counter does.
void hash_again(std::vector<std::string>& lines, std::size_t from) {
  TrailEnd end;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= from)
      lines[i] = sealed_line(lines[i].substr(0, lines[i].rfind(",\"previous\":")), end);
    end = trail_end_after(end, lines[i]);
  }
}

void write_trail(const std::string& folder, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  write_bytes(folder + "/KASTERO.LOG", testing::Bytes(text.begin(), text.end()));
}

// A record forged in place: its account after it and its one entry (when
// it has one) changed, the chain hashed again after it.
struct Forgery {
  std::size_t record;
  std::function<void(AccountRecord& after, LedgerEntry& entry)> change;
};
void forge(const std::string& folder, const Forgery& f) {
  std::vector<std::string> lines = trail_of(folder);
  std::string& line = lines.at(f.record - 1);
  const testing::Json r = testing::read_json(line);
  const std::string after_hex = r["after"]["bytes"].text;
  const std::vector<unsigned char> after_bytes = from_hex(after_hex);
  AccountRecord after = decode_account(after_bytes.data());
  LedgerEntry entry;
  std::string entry_hex;
  if (!r["entries"].items.empty()) {
    entry_hex = r["entries"][0]["bytes"].text;
    entry = decode_entry(from_hex(entry_hex).data());
  }
  f.change(after, entry);
  unsigned char a[AccountRecord::size], e[LedgerEntry::size];
  encode(after, a);
  encode(entry, e);
  line.replace(line.find(after_hex, line.find("\"after\":")), after_hex.size(), hex(a, sizeof a));
  if (!entry_hex.empty()) line.replace(line.find(entry_hex), entry_hex.size(), hex(e, sizeof e));
  hash_again(lines, f.record - 1);
  write_trail(folder, lines);
}

// The findings of the audit about one record.
std::vector<std::string> said_of(const Ran& audit, std::size_t record) {
  std::vector<std::string> out;
  const std::string prefix = "record " + std::to_string(record) + ": ";
  for (const std::string& line : lines_of(audit.out))
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

// Records 1 to 7 as the day leaves them (record 5 anil's withdrawal of
// 10 from 740); record 8 anil's deposit of 100 on 3/5/1997, 61 days after
// ASHA's opening: two periods of interest on 730, which the rule forms in
// long double and rounds to the float 29.2000008, not 29.2f. Each forgery
// is a record chained as the counter chains it, whose sums the counter's
// rules do not give.
TEST_F(TrailDigest, TheAuditTellsEveryRecordWhoseSumsDoNotAddUp) {
  make_day("book", {});
  {
    Tills t("book");
    Tills::post(t.anil(), 1, 'D', "CASH", 100, {.day = 3, .month = 5, .year = 1997});
  }
  const Ran clean = run_files({"audit", "book"});
  ASSERT_EQ(clean.status, exit_ok) << clean.out;
  const std::vector<std::string> honest = trail_of("book");
  const testing::Bytes master = read_bytes("book/INITIAL.DAT");
  const testing::Bytes ledger = read_bytes("book/KASTERO.DAT");
  ASSERT_NE(honest[7].find("\"interest\":29.2000008,"), std::string::npos) << honest[7];

  const float over = std::nextafter(29.2000008f, 100.0f);
  struct Case {
    const char* what;
    Forgery forgery;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a withdrawal over the balance",
       {5,
        [](AccountRecord& a, LedgerEntry& e) {
          e.amount = 1000;
          a.balance = e.balance = -260;
        }},
       {"a withdrawal of 1000 over the balance of 740"}},
      {"a balance after that is not the rule's",
       {5, [](AccountRecord& a, LedgerEntry& e) { a.balance = e.balance = 830; }},
       {"a balance of 830 after a withdrawal of 10 with interest 0 on 740, where the rule gives "
        "730"}},
      {"an opening whose balance is not its deposit",
       {1, [](AccountRecord& a, LedgerEntry& e) { a.balance = e.balance = 6000; }},
       {"a balance of 6000 after a deposit of 600 with interest 0 on 0, where the rule gives 600"}},
      {"an entry whose balance is not the account's",
       {5, [](AccountRecord&, LedgerEntry& e) { e.balance = 999; }},
       {"an entry whose balance 999 is not the account's 730 after it"}},
      {"interest where none is due",
       {5,
        [](AccountRecord& a, LedgerEntry& e) {
          e.interest = 5;
          a.balance = e.balance = 735;
        }},
       {"an interest of 5 where the rule gives 0 (from 3/3/1997 to 3/3/1997)"}},
      {"no interest where it is due",
       {8,
        [](AccountRecord& a, LedgerEntry& e) {
          e.interest = 0;
          a.balance = e.balance = 830;
        }},
       {"an interest of 0 where the rule gives 29.2000008 (from 3/3/1997 to 3/5/1997)"}},
      {"an interest a bit over the rule's, the balance added up from it",
       {8,
        [&](AccountRecord& a, LedgerEntry& e) {
          e.interest = over;
          a.balance = e.balance = static_cast<float>(730.0 + 100 + e.interest);
        }},
       {"an interest of " + json::single(over) +
        " where the rule gives 29.2000008 (from 3/3/1997 to 3/5/1997)"}},
      {"a change of name and address that moves money",
       {6, [](AccountRecord& a, LedgerEntry&) { a.balance = 1e6f; }},
       {"a change of name and address that changes the balance from 900 to 1000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_trail("book", honest);
    write_bytes("book/INITIAL.DAT", master);
    write_bytes("book/KASTERO.DAT", ledger);
    forge("book", c.forgery);
    const Ran audit = run_files({"audit", "book"});
    EXPECT_EQ(audit.status, exit_problems);
    EXPECT_EQ(said_of(audit, c.forgery.record), c.said) << audit.out;
    // A later record of the account is told for the balance it starts
    // from, not for its sums.
    for (std::size_t n = 1; n <= honest.size(); ++n) {
      if (n == c.forgery.record) continue;
      for (const std::string& f : said_of(audit, n)) {
        EXPECT_TRUE(f.ends_with(" was not as its record says before")) << n << ": " << f;
      }
    }
  }
}

// ------------------------------------------------------------ operator

// The operator on record is who the process runs as, whatever the
// terminal's login or the environment say.
TEST_F(TrailDigest, EachTillIsTheOperatorTheSystemAuthenticated) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string me = pw->pw_name;
  std::vector<std::pair<const char*, std::optional<std::string>>> kept;
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    kept.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    ::setenv(name, "mallory", 1);
  }
  {
    FolderBook book(dir.folder());
    Tills::open(book, "ASHA", 600);
  }
  for (const auto& [name, value] : kept)
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  const Ran day = run_files({"day", "3/3/1997", "--by-operator"});
  ASSERT_EQ(day.status, exit_ok) << day.err;
  bool found = false;
  for (const std::string& line : lines_of(day.out)) {
    EXPECT_EQ(line.find("mallory"), std::string::npos) << line;
    if (line.starts_with(me + " ")) found = true;
  }
  EXPECT_TRUE(found) << day.out;
}

}  // namespace
}  // namespace kastero::back_office

namespace kastero::back_office {
namespace {

// How the entries of different accounts interleave is on record nowhere
// (saves on different accounts of a database commit side by side; a copy
// writes the entries in the database's order): the ledger is compared
// account by account, each account's entries in the trail's order.
TEST_F(TrailDigest, TheLedgerIsComparedAccountByAccount) {
  // Entries: 1 account 1's opening, 2 account 2's, then account 1's 100,
  // 40 and withdrawal of 10.
  make_day("book", {.close = false});
  const testing::Bytes ledger = read_bytes("book/KASTERO.DAT");
  constexpr std::size_t size = LedgerEntry::size;
  const auto entry = [&](std::size_t n) {
    return testing::Bytes(ledger.begin() + static_cast<std::ptrdiff_t>((n - 1) * size),
                          ledger.begin() + static_cast<std::ptrdiff_t>(n * size));
  };
  const auto of = [&](std::initializer_list<std::size_t> order) {
    testing::Bytes out;
    for (const std::size_t n : order) {
      const testing::Bytes e = entry(n);
      out.insert(out.end(), e.begin(), e.end());
    }
    return out;
  };
  const struct {
    const char* what;
    testing::Bytes ledger;
    std::vector<std::string> findings;
  } cases[] = {
      {"account 2's opening after account 1's first deposit", of({1, 3, 2, 4, 5}), {}},
      {"account 2's opening last", of({1, 3, 4, 5, 2}), {}},
      {"account 2's opening first", of({2, 1, 3, 4, 5}), {}},
      // Told as one entry moved: missing where the trail has it, and
      // where the file has it, unexplained.
      {"two entries of account 1 swapped",
       of({1, 2, 4, 3, 5}),
       {"KASTERO.DAT entry 3: missing; the trail has account 1 there",
        "KASTERO.DAT entry 4: account 1, which the trail does not explain"}},
      {"an entry of account 1 changed, account 2's moved",
       [&] {
         testing::Bytes l = of({1, 3, 2, 4, 5});
         l[4 * size - 1] ^= 0x40;
         return l;
       }(),
       {"KASTERO.DAT entry 4: not as the trail left it (account 1)"}},
      {"an entry of account 1 removed, account 2's moved",
       of({1, 3, 5, 2}),
       {"KASTERO.DAT entry 4: missing; the trail has account 1 there"}},
      {"account 2's opening twice",
       of({1, 2, 3, 4, 2, 5}),
       {"KASTERO.DAT entry 5: account 2, which the trail does not explain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes("book/KASTERO.DAT", c.ledger);
    const Ran audit = run_files({"audit", "book"});
    std::vector<std::string> said = lines_of(audit.out);
    if (!said.empty()) said.pop_back();  // the sum
    EXPECT_EQ(said, c.findings) << audit.out;
    EXPECT_EQ(audit.status, c.findings.empty() ? exit_ok : exit_problems);
  }
}

}  // namespace
}  // namespace kastero::back_office

namespace kastero::back_office {
namespace {

// A trail begun with a stock-taking leaves its snapshot beside it: the
// snapshot without the trail is a trail removed, told by the audit and
// warned of by the reports, before any save begins another.
TEST_F(TrailDigest, ASnapshotWithoutItsTrailIsATrailRemoved) {
  make_day("before", {});
  fs::create_directories("book");
  copy_files("before", "book", {"INITIAL.DAT", "KASTERO.DAT"});
  {
    Tills t("book");
    Tills::post(t.anil(), 1, 'D', "CASH", 5, tuesday);  // takes stock first
  }
  ASSERT_TRUE(fs::exists("book/KASTERO.STK"));
  ASSERT_EQ(run_files({"audit", "book"}).status, exit_ok);
  fs::remove("book/KASTERO.LOG");
  const Ran audit = run_files({"audit", "book"});
  EXPECT_EQ(audit.status, exit_problems);
  EXPECT_NE(audit.out.find("KASTERO.LOG: missing or empty, yet KASTERO.STK holds the snapshot of "
                           "the stock-taking that began it: the trail was removed\n"),
            std::string::npos)
      << audit.out;
  const Ran day = run_files({"day", "3/3/1997", "book"});
  EXPECT_EQ(day.status, exit_problems);
  EXPECT_NE(day.err.find("does not explain its book"), std::string::npos) << day.err;
}

}  // namespace
}  // namespace kastero::back_office
