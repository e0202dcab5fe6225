/*
 * Writes the audit trail's lines and reads them back. audit_line turns a change into one line of
 * JSON, with readable members beside the exact record bytes in hex, and sealed_line closes it with
 * the hash of the line before, its own number and its own hash. read_trail_record rebuilds the
 * change from those bytes, while line_end and line_hashes work on the raw text, so the order and
 * spelling of the closing members bind writer and readers together. trail_end_after steps over a
 * line and gives what sealing the next one needs.
 */
#include "book/audit_trail.hpp"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "text/cp437.hpp"
#include "text/json.hpp"

namespace kastero {

namespace {

std::function<std::time_t()>& clock_source() {
  static std::function<std::time_t()> source;
  return source;
}

std::string utf8(std::string_view cp437) {
  return json::quoted(cp437_to_utf8(cp437));
}

std::string date_json(const Date& d) {
  return "{\"day\":" + std::to_string(d.day) + ",\"month\":" + std::to_string(d.month) +
         ",\"year\":" + std::to_string(d.year) + "}";
}

// The readable members are not read back: read_record_member takes the record from the bytes
// member alone, which keeps each encoded field bit for bit.
std::string record_json(const AccountRecord& r) {
  unsigned char bytes[AccountRecord::size];
  encode(r, bytes);
  return "{\"account\":" + std::to_string(r.account_no) + ",\"name\":" + utf8(r.name()) +
         ",\"address\":" + utf8(r.address()) + ",\"balance\":" + json::single(r.balance) +
         ",\"bytes\":\"" + hex(bytes, sizeof bytes) + "\"}";
}

std::string entry_json(const LedgerEntry& e) {
  unsigned char bytes[LedgerEntry::size];
  encode(e, bytes);
  return "{\"account\":" + std::to_string(e.account_no) +
         ",\"particular\":" + utf8(e.particular_text()) + ",\"date\":" + date_json(e.date()) +
         ",\"kind\":" + utf8(std::string_view(&e.kind, 1)) +
         ",\"interest\":" + json::single(e.interest) + ",\"amount\":" + json::single(e.amount) +
         ",\"balance\":" + json::single(e.balance) + ",\"bytes\":\"" + hex(bytes, sizeof bytes) +
         "\"}";
}

template <typename T, typename ToJson>
std::string list_json(const std::vector<T>& items, ToJson to_json) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += to_json(items[i]);
  }
  return out + "]";
}

std::string utc_text(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The writer and both text readers share this exact spelling, comma and opening quote included.
// With a blank added, the hash in lines already written would no longer be found.
constexpr std::string_view hash_member = ",\"hash\":\"";

// ------------------------------------------------------------ reading back

using Bytes = std::vector<unsigned char>;

// The bytes a record's "bytes" holds, two hex digits a byte: nothing for
// a text of another length, or a pair that is no number in hex. A pair
// hex() would not write (in capitals, say) still gives its byte, but the
// record is not as a save writes it.
struct HexBytes {
  Bytes bytes;
  bool as_written = true;
};
std::optional<HexBytes> from_hex(const json::Value* v, std::size_t size) {
  if (v == nullptr || v->text() == nullptr || v->text()->size() != 2 * size) return std::nullopt;
  const auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  HexBytes out{Bytes(size)};
  for (std::size_t i = 0; i < size; ++i) {
    const std::string pair = v->text()->substr(2 * i, 2);
    char* end = nullptr;
    // The pair "0A" gives 10 but clears as_written, for hex() writes "0a"; "0g" stops strtoul
    // after one character and refuses the whole text. strtoul also takes a sign, so "+5" gives 5,
    // again not as written.
    out.bytes[i] = static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16));
    if (end != pair.c_str() + 2) return std::nullopt;
    out.as_written = out.as_written && digit(pair[0]) && digit(pair[1]);
  }
  return out;
}

// The record a member's bytes hold, and whether they are as a save writes
// them.
template <typename Record, typename Decode>
std::optional<Record> record_in(const json::Value& v, Decode decode, bool& as_written) {
  const std::optional<HexBytes> hex = from_hex(v.member("bytes"), Record::size);
  if (!hex) return std::nullopt;
  // The flag can only go from true to false, so one variable can gather the answer over a whole
  // list; the caller sets it to true first.
  as_written = as_written && hex->as_written;
  return decode(hex->bytes.data());
}

// A record member: null, or an object whose bytes are the record. False
// for anything else, a missing member too, and for bytes not as a save
// writes them (the record is read all the same).
bool read_record_member(const json::Value* v, std::optional<AccountRecord>& into) {
  if (v == nullptr) return false;
  // A null member is a good answer and leaves the record empty, as an opening has nothing before
  // it; a missing member is not.
  if (v->is_null()) return true;
  bool as_written = true;
  into = record_in<AccountRecord>(*v, decode_account, as_written);
  return into.has_value() && as_written;
}

// The entries a list holds; false for no list, or one with an item that
// is no entry or not as a save writes it (the others are read all the
// same).
bool read_entries(const json::Value* v, std::vector<LedgerEntry>& into) {
  if (v == nullptr || v->array() == nullptr) return false;
  bool whole = true;
  for (const json::Value& item : *v->array()) {
    if (const std::optional<LedgerEntry> e = record_in<LedgerEntry>(item, decode_entry, whole))
      into.push_back(*e);
    else
      whole = false;
  }
  return whole;
}

std::string text_in(const json::Value* v) {
  return v != nullptr && v->text() != nullptr ? *v->text() : "";
}

// A whole number within T's range: one past it, or not whole, is none,
// rather than a cast's guess.
template <typename T>
std::optional<T> number_in(const json::Value* v) {
  using limits = std::numeric_limits<T>;
  constexpr int64_t low = std::is_signed_v<T> ? static_cast<int64_t>(limits::min()) : 0;
  // For uint64_t the upper bound is INT64_MAX, because whole_number takes its limits as int64_t;
  // for int32_t it is 2147483647. A low of 0 refuses negative numbers for unsigned types.
  constexpr int64_t high = limits::max() > static_cast<uint64_t>(INT64_MAX)
                               ? INT64_MAX
                               : static_cast<int64_t>(limits::max());
  const std::optional<int64_t> n = json::whole_number(v, low, high);
  if (!n) return std::nullopt;
  return static_cast<T>(*n);
}

int32_t date_part(const json::Value& date, const char* name) {
  return number_in<int32_t>(date.member(name)).value_or(0);
}

}  // namespace

Counter this_counter() {
  Counter c;
  // The user the process runs as, which the system authenticated: not
  // getlogin() or $USER, which tell who logged in at the terminal, whoever
  // has become someone else since (su) or shares it.
  // The reentrant forms: books may be opened on several threads at once.
  passwd entry{};
  passwd* pw = nullptr;
  std::vector<char> buffer(16384);
  // ERANGE means the buffer is too small for the user's entry. It doubles from 16384 up to 1048576
  // bytes, six times at most; after that, as for a user not found, pw is null and the number of
  // the user stands in for the name.
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &pw) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // pw_name points into buffer, so the name is copied here, before the buffer goes.
  c.operator_name = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
  char tty[256] = {};
  if (ttyname_r(STDIN_FILENO, tty, sizeof tty) == 0) c.terminal = tty;
  char host[256] = {};
  // One byte less than the array is offered, so a name cut off at the limit still ends in a zero.
  if (gethostname(host, sizeof host - 1) == 0) c.host = host;
  return c;
}

// An empty function puts the system's clock back, since audit_now falls back to std::time.
void set_audit_clock(std::function<std::time_t()> clock) {
  clock_source() = std::move(clock);
}

std::time_t audit_now() {
  const auto& source = clock_source();
  return source ? source() : std::time(nullptr);
}

std::optional<Change> change_named(std::string_view name) {
  // This list is kept by hand beside the switch in change_name: a kind added there but not here
  // would be written to a trail and read back as unknown.
  for (const Change c :
       {Change::open, Change::transaction, Change::modify, Change::close, Change::stock})
    if (name == change_name(c)) return c;
  return std::nullopt;
}

const char* change_name(Change change) {
  switch (change) {
    case Change::open:
      return "open";
    case Change::transaction:
      return "transaction";
    case Change::modify:
      return "modify";
    case Change::close:
      return "close";
    case Change::stock:
      return "stock";
  }
  return "";
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(const void* bytes, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, size);
}

// Finishing ends the context's run, so call this once, after the last add.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size);
  return hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string audit_line(const AuditEvent& e, const Counter& counter, std::time_t now,
                       const TrailEnd& end) {
  std::string body = "{\"time\":\"" + utc_text(now) + "\",\"date\":" + date_json(e.date) +
                     ",\"operator\":" + json::quoted(counter.operator_name) +
                     ",\"terminal\":" + json::quoted(counter.terminal) +
                     ",\"host\":" + json::quoted(counter.host) + ",\"change\":\"" +
                     change_name(e.change) + "\",\"account\":" + std::to_string(e.account) +
                     ",\"before\":" + (e.before ? record_json(*e.before) : "null") +
                     ",\"after\":" + (e.after ? record_json(*e.after) : "null") +
                     ",\"entries\":" + list_json(e.entries, entry_json);
  if (e.change == Change::open) body += ",\"verifier\":" + utf8(e.verifier);
  if (e.change == Change::stock) {
    body += ",\"stock\":{\"accounts\":" + std::to_string(e.stock.accounts) +
            ",\"entries\":" + std::to_string(e.stock.entries) + ",\"master_sha256\":\"" +
            e.stock.master_sha256 + "\",\"ledger_sha256\":\"" + e.stock.ledger_sha256 + "\"}";
  }
  return sealed_line(body, end);
}

// The body comes without its closing brace. After 4 records, the body {"a":1 becomes
// {"a":1,"previous":"...","record":5} and is hashed in that form, brace included; then the brace
// is taken off and the hash member and a new brace follow. line_hashes undoes exactly this, so
// both must change together.
std::string sealed_line(std::string_view body, const TrailEnd& end) {
  std::string line = std::string(body) + ",\"previous\":\"" + end.previous_hash +
                     "\",\"record\":" + std::to_string(end.records + 1) + "}";
  const std::string hash = sha256_hex(line);
  line.pop_back();
  return line + std::string(hash_member) + hash + "\"}";
}

// Gives nothing only when the line is no JSON object. Otherwise missing or odd members leave empty
// texts, zeros or no value, and whole_change and whole_stock tell whether the parts needed for a
// replay were there.
std::optional<TrailRecord> read_trail_record(std::string_view line) {
  const std::optional<json::Value> v = json::parse(line);
  if (!v || v->object() == nullptr) return std::nullopt;
  TrailRecord r;
  r.has_members = !v->object()->empty();
  r.has_holder = v->member("holder") != nullptr;
  r.number = number_in<int64_t>(v->member("record"));
  r.previous = text_in(v->member("previous"));
  r.time = text_in(v->member("time"));
  r.counter = Counter{.operator_name = text_in(v->member("operator")),
                      .terminal = text_in(v->member("terminal")),
                      .host = text_in(v->member("host"))};
  const json::Value* kind = v->member("change");
  r.kind = text_in(kind);
  AuditEvent& e = r.event;
  if (const std::optional<Change> c = r.change()) e.change = *c;
  const std::optional<int32_t> account = number_in<int32_t>(v->member("account"));
  e.account = account.value_or(0);
  if (const json::Value* date = v->member("date"))
    e.date = Date{.day = date_part(*date, "day"),
                  .month = date_part(*date, "month"),
                  .year = date_part(*date, "year")};
  // Three separate statements, not one chain of &&, so that a bad before does not keep after and
  // the entries from being read.
  const bool before = read_record_member(v->member("before"), e.before);
  const bool after = read_record_member(v->member("after"), e.after);
  const bool entries = read_entries(v->member("entries"), e.entries);
  r.whole_change =
      kind != nullptr && kind->text() != nullptr && account && before && after && entries;
  if (const json::Value* stock = v->member("stock")) {
    // Counts up to 2^53, where doubles still count exactly.
    const std::optional<uint64_t> accounts = number_in<uint64_t>(stock->member("accounts"));
    const std::optional<uint64_t> counted = number_in<uint64_t>(stock->member("entries"));
    const json::Value* master = stock->member("master_sha256");
    const json::Value* ledger = stock->member("ledger_sha256");
    r.whole_stock = accounts && counted && master != nullptr && master->text() != nullptr &&
                    ledger != nullptr && ledger->text() != nullptr;
    e.stock = Stock{.accounts = accounts.value_or(0),
                    .entries = counted.value_or(0),
                    .master_sha256 = text_in(master),
                    .ledger_sha256 = text_in(ledger)};
  }
  return r;
}

// The text to look for in a line to find an account's closing. It relies on audit_line writing
// account straight after change, and the last comma keeps account 12 from matching 123.
std::string closing_mark(int32_t account) {
  return "\"change\":\"close\",\"account\":" + std::to_string(account) + ",";
}

// Counts every line as one record, whatever number it carries or even if it is none, so the count
// is that of the lines passed over.
TrailEnd trail_end_after(const TrailEnd& end, std::string_view line) {
  const std::optional<LineHashes> h = line_hashes(line);
  return TrailEnd{end.records + 1, h ? h->carried : sha256_hex(line)};
}

// Needs only the last part of a line, as long as it reaches back to the record member. The hash
// must close the text: 9 bytes of hash_member, 64 of hash and the final quote and brace, 75 in
// all. Anything after them, a newline too, gives nothing.
std::optional<LineEnd> line_end(std::string_view tail) {
  constexpr std::string_view record_member = ",\"record\":";
  const std::size_t hash_at = tail.rfind(hash_member);
  if (hash_at == std::string_view::npos || tail.size() != hash_at + hash_member.size() + 64 + 2 ||
      tail.substr(tail.size() - 2) != "\"}")
    return std::nullopt;
  const std::size_t record_at = tail.rfind(record_member, hash_at);
  if (record_at == std::string_view::npos) return std::nullopt;
  const std::string_view digits =
      tail.substr(record_at + record_member.size(), hash_at - record_at - record_member.size());
  // Nineteen digits make at most 9999999999999999999, which a uint64_t still holds, so the sum
  // below cannot wrap; a twentieth digit could.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  LineEnd end;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    end.record = end.record * 10 + static_cast<uint64_t>(c - '0');
  }
  end.hash = std::string(tail.substr(hash_at + hash_member.size(), 64));
  return end;
}

std::optional<LineHashes> line_hashes(std::string_view line) {
  const std::size_t at = line.rfind(hash_member);
  if (at == std::string_view::npos || line.size() != at + hash_member.size() + 64 + 2 ||
      line.substr(line.size() - 2) != "\"}")
    return std::nullopt;
  // The brace goes back on to give the bytes that sealed_line hashed. The two hashes are returned
  // without being compared; that is left to the caller.
  const std::string body = std::string(line.substr(0, at)) + "}";
  return LineHashes{std::string(line.substr(at + hash_member.size(), 64)), sha256_hex(body)};
}

}  // namespace kastero
