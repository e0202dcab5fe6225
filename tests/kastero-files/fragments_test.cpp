// fragments: what the counter kept aside in FRAGMENTS.DAT, listed in each
// format; check tells that there is something to look at.

#include "files/fragments.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "files/posix_file_system.hpp"
#include "fixtures/book.hpp"
#include "fixtures/readers.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::read_bytes;
using kastero::testing::WorkingDir;
using kastero::testing::write_bytes;

// The good book with a fragment kept off each file by the counter's own
// code, the ledger's first; the clock before and after.
struct Kept {
  // Whole seconds, read just before and just after the keeping; they bound the times that the
  // listing may show.
  std::time_t before, after;
};
Kept keep_two_fragments() {
  Kept k{std::time(nullptr), 0};
  Book book = good_book();
  book.master_tail = {0x01, 0x00, 0x7F};
  // Both tails are shorter than a record, and they hold zero bytes and a newline, which the
  // listing must carry through.
  book.ledger_tail = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x0A};
  book.write();
  const Folder here(posix_file_system(), "");  // the working directory
  // The ledger goes first, and the tests expect the listing in this order of keeping; sorted by
  // file name, INITIAL.DAT would lead.
  EXPECT_TRUE(keep_trailing_fragment(here, ledger_file_name, LedgerEntry::size));
  EXPECT_TRUE(keep_trailing_fragment(here, master_file_name, AccountRecord::size));
  // Rewrites both data files without their tails and leaves the side file alone. With the tails
  // still there, check would have findings in the data files too, where the tests below expect 0.
  good_book().write();  // the fragments cut, as a save does
  k.after = std::time(nullptr);
  return k;
}

// An ISO 8601 UTC time within the clock's readings.
void expect_time_between(const std::string& text, const Kept& k) {
  // Zeroed first, because strptime sets just the fields it parses.
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, '\0') << text;
  // timegm takes the fields as UTC; mktime would shift them by the local time zone.
  const std::time_t t = timegm(&tm);
  // Equality is allowed, as the whole run may fall within one second.
  EXPECT_GE(t, k.before) << text;
  EXPECT_LE(t, k.after) << text;
}

TEST(Fragments, ListedInEachFormat) {
  WorkingDir dir;
  const Kept k = keep_two_fragments();
  // The offset is the end of the last whole record, where the fragment began: 6 entries of 44
  // bytes make 264, 3 records of 100 bytes make 300. Bytes are shown as two lower-case hex digits
  // each, so the ledger's last two read 000a.
  const struct {
    const char* file;
    const char* offset;
    const char* length;
    const char* bytes;
  } expected[] = {{"KASTERO.DAT", "264", "6", "deadbeef000a"},
                  {"INITIAL.DAT", "300", "3", "01007f"}};

  const Ran csv = run_files({"fragments", "--format", "csv"});
  ASSERT_EQ(csv.status, exit_ok) << csv.err;
  const auto rows = read_csv(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "offset", "time", "length", "bytes"}));
  const Json json = read_json(run_files({"fragments", ".", "--format=json"}).out);
  ASSERT_EQ(json.items.size(), 2u);
  const auto table = lines_of(run_files({"fragments"}).out);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].substr(0, 4), "FILE");
  // Fragment i is rows[i + 1] behind the CSV heading, json[i], and table[i + 2] behind heading and
  // rule.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].file);
    const auto& row = rows[i + 1];
    EXPECT_EQ(row[0], expected[i].file);
    EXPECT_EQ(row[1], expected[i].offset);
    // Checked against the clock once; JSON and table must then repeat the same text, although they
    // come from later runs, so the time has to be that of the keeping and not of the listing.
    expect_time_between(row[2], k);
    EXPECT_EQ(row[3], expected[i].length);
    EXPECT_EQ(row[4], expected[i].bytes);
    EXPECT_EQ(json[i]["file"].text, expected[i].file);
    EXPECT_EQ(json[i]["offset"].text, expected[i].offset);
    EXPECT_EQ(json[i]["time"].text, row[2]);
    EXPECT_EQ(json[i]["length"].text, expected[i].length);
    EXPECT_EQ(json[i]["bytes"].text, expected[i].bytes);
    // The fixed gaps fit because both file names have 11 characters, both offsets three digits and
    // both lengths one.
    const std::string line = std::string(expected[i].file) + "     " + expected[i].offset + "  " +
                             row[2] + "       " + expected[i].length + "  " + expected[i].bytes;
    EXPECT_EQ(table[i + 2], line);
  }
}

TEST(Fragments, NoneKeptIsAnEmptyList) {
  WorkingDir dir;
  good_book().write();
  const Ran r = run_files({"fragments", "--format", "json"});
  EXPECT_EQ(r.status, exit_ok);
  EXPECT_EQ(r.out, "[]\n");
  write_bytes(fragments_file_name, {});
  EXPECT_EQ(run_files({"check"}).status, exit_ok) << "an empty side file holds nothing to look at";
}

// A side file damaged after its first entry: that one is listed, the rest
// said to be unreadable; check says so too.
TEST(Fragments, ADamagedSideFileIsListedAsFarAsItIsSound) {
  WorkingDir dir;
  keep_two_fragments();
  Bytes side = read_bytes(fragments_file_name);
  // Flipping a bit changes the byte whatever it held, and leaves the first entry as it was.
  side.back() ^= 1;  // the second entry's checksum
  write_bytes(fragments_file_name, side);
  const Ran r = run_files({"fragments", "--format", "csv"});
  EXPECT_EQ(r.status, exit_problems);
  // The heading and the one fragment before the damage.
  EXPECT_EQ(read_csv(r.out).size(), 2u);
  EXPECT_EQ(r.err,
            "kastero-files: FRAGMENTS.DAT cannot be read, or holds what is no kept fragment, after "
            "the fragments listed\n");
  const Ran checked = run_files({"check"});
  EXPECT_EQ(checked.status, exit_problems);
  // The damage is the single finding; the sound fragment before it is mentioned but not counted as
  // another.
  EXPECT_EQ(
      lines_of(checked.out),
      (std::vector<std::string>{
          "FRAGMENTS.DAT: cannot be read, or holds what is no kept fragment, after 1 fragment",
          "1 finding in .: 0 in INITIAL.DAT (3 records), 0 in KASTERO.DAT (6 entries), 1 in "
          "FRAGMENTS.DAT"}));
}

TEST(Fragments, CheckSaysThatSomethingIsKept) {
  WorkingDir dir;
  keep_two_fragments();
  const Ran r = run_files({"check"});
  // Kept fragments are enough for exit_problems, even with no finding in either data file; the two
  // together count as one finding.
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "FRAGMENTS.DAT: 2 fragments kept aside by the counter, to look at (kastero-files "
                "fragments)",
                "1 finding in .: 0 in INITIAL.DAT (3 records), 0 in KASTERO.DAT (6 entries), 1 in "
                "FRAGMENTS.DAT"}));
}

TEST(Fragments, ADatabaseBookKeepsNone) {
  // Neither a folder nor a server is set up, so the refusal has to come from the form of the
  // address. The message repeats the address with the password replaced by ***, keeping the user
  // and the book's name.
  const Ran r = run_files({"fragments", "postgresql://clerk:secret@/book"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(r.err,
            "kastero-files: postgresql://clerk:***@/book is a database book; only a folder keeps "
            "fragments, in FRAGMENTS.DAT\n");
}

}  // namespace
}  // namespace kastero::back_office::testing
