#pragma once
// The audit trail: one record for every save, written as part of the save,
// appended and never changed, so a bank can say who changed an account,
// when, and what it was before. Each record is one line of JSON that
// carries the SHA-256 of the line before it (zeros for the first) and of
// itself, so that a changed, removed or reordered line shows.
//
// A record, its members always in this order:
//   {"time":"YYYY-MM-DDThh:mm:ssZ", "date":{"day","month","year"},
//    "operator":..., "terminal":..., "host":..., "change":"open"|"transaction"|
//    "modify"|"close"|"stock", "account":N, "before":R|null, "after":R|null,
//    "entries":[E...], "verifier":... (an opening's), "stock":S (a
//    stock-taking's), "previous":"<hex>", "record":N, "hash":"<hex>"}
// where R is {"account","name","address","balance","bytes"} and E is
// {"account","particular","date","kind","interest","amount","balance",
// "bytes"}; "bytes" is the record as the data file holds it, in hex, so the
// trail explains the files to the byte. "hash" is the SHA-256 of the line
// without its hash member; "previous" the hash of the record before (zeros
// for the first). Both, and the record's number, end the line, so that the
// next save reads the trail's end and never the whole of its last line.
//
// A stock-taking keeps what the book held in a snapshot beside the trail
// (KASTERO.STK in a folder: INITIAL.DAT's bytes, then KASTERO.DAT's); S is
// {"accounts":N,"entries":M,"master_sha256":"<hex>","ledger_sha256":"<hex>"}.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "text/date.hpp"

namespace kastero {

// Who works the counter: the login name, the terminal, the host.
struct Counter {
  std::string operator_name;
  std::string terminal;
  std::string host;
};
Counter this_counter();

// The clock of the records' times; tests set it.
void set_audit_clock(std::function<std::time_t()> clock);  // empty: the system's
std::time_t audit_now();

enum class Change { open, transaction, modify, close, stock };
const char* change_name(Change change);
// The change a line's "change" names; nothing for a name no save writes.
std::optional<Change> change_named(std::string_view name);

// What a stock-taking found: the counts and the SHA-256 of the files' bytes.
struct Stock {
  uint64_t accounts = 0;
  uint64_t entries = 0;
  std::string master_sha256;
  std::string ledger_sha256;
};

struct AuditEvent {
  Change change = Change::open;
  int32_t account = 0;
  Date date{};
  std::optional<AccountRecord> before{};
  std::optional<AccountRecord> after{};
  std::vector<LedgerEntry> entries{};
  std::string verifier{};  // an opening's verifying person
  Stock stock{};           // a stock-taking's
};

// Where the trail stands: how many records it holds and the SHA-256 of its
// last line (zeros for none), which the next record carries.
struct TrailEnd {
  uint64_t records = 0;
  std::string previous_hash = std::string(64, '0');
};

// The line of the record that follows `end`, without its newline.
std::string audit_line(const AuditEvent& event, const Counter& counter, std::time_t now,
                       const TrailEnd& end);
// A record's line from its body (its members before the chain's, without
// the closing brace) after `end`: the chain's members, then its hash. A
// counter's save and the server's seal of a waiting record make it alike.
std::string sealed_line(std::string_view body, const TrailEnd& end);

// A record read back from its line: all of it that holds what a save
// writes there. A line changed outside the program may hold anything: a
// member that holds no text, whole number or record as a save writes it is
// read as empty, 0 or none, and the record says what was not whole. The
// verifier, kept as text for people to read, is not read back.
struct TrailRecord {
  AuditEvent event;  // event.change holds the kind only when change() does
  std::string kind;  // the change as the line names it; empty for none
  std::string time;
  Counter counter;
  std::optional<int64_t> number;  // "record", its place in the trail
  std::string previous;           // the hash of the record before
  // Every member of a change (its kind, account, records before and after
  // and entries) as a save writes it; a stock-taking's stock too.
  bool whole_change = false;
  bool whole_stock = false;
  // Of the line as it stands, for a report that shows it.
  bool has_members = false, has_holder = false;

  std::optional<Change> change() const { return change_named(kind); }
};
// Nothing for a line that is no JSON object.
std::optional<TrailRecord> read_trail_record(std::string_view line);

// What every line that records a closing of the account holds, where no
// name or address can hold it (a quote inside a text is escaped): a book
// finds a closing by it without reading a line whole.
std::string closing_mark(int32_t account);
// Where the trail stands after that line.
TrailEnd trail_end_after(const TrailEnd& end, std::string_view line);

std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that come in parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* bytes, std::size_t size);
  std::string hex_digest();

 private:
  void* context_;
};
std::string hex(const unsigned char* bytes, std::size_t size);

// The hash a line carries, and the one it should carry: equal for a line
// as it was written.
struct LineHashes {
  std::string carried;
  std::string computed;
};
std::optional<LineHashes> line_hashes(std::string_view line);

// The number and hash a line ends with, read from its end alone.
struct LineEnd {
  uint64_t record = 0;
  std::string hash;
};
std::optional<LineEnd> line_end(std::string_view tail);

}  // namespace kastero
