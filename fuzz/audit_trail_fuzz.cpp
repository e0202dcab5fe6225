// The audit trail's reader on any text: the JSON parser accepts a line
// whole or refuses it, and what it accepts writes back to the same value;
// the ends of a line are read inside it; the audit of any lines beside any
// data files and snapshot ends, naming every line that is no record as
// written, and a stock-taking it lets stand is what its snapshot holds.
// A trail of real saves beside the files they leave audits clean,
// and one byte changed in a line, or in a file, or a line taken out, is
// found.
//
// Input: a mode byte. Bit 0 clear: any lines; the lengths of INITIAL.DAT,
// KASTERO.DAT and the snapshot's two parts (uint16 each), those four, and
// the rest is the trail, split at its newlines; bit 1 set: no snapshot.
// Bit 0 set: real saves; the line to change (uint16), the byte of it
// (uint16) and what to flip in it (a byte, 0 as 1), the byte of the files
// to change (uint16, over INITIAL.DAT then KASTERO.DAT), the line to take
// out (uint16), then the saves as fuzz/trail_saves.hpp reads them.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "fuzz_support.hpp"
#include "text/json.hpp"
#include "trail_saves.hpp"

namespace kastero::fuzzing {
namespace {

using Bytes = std::vector<unsigned char>;

// The value written back as the trail's writer writes each part.
std::string written(const json::Value& v) {
  if (v.is_null()) return "null";
  if (const bool* b = std::get_if<bool>(&v.data)) return *b ? "true" : "false";
  if (const double* d = v.number()) return json::number(*d);
  if (const std::string* t = v.text()) return json::quoted(*t);
  std::string out;
  if (const json::Array* a = v.array()) {
    out = "[";
    for (const json::Value& item : *a) {
      if (out.size() > 1) out += ',';
      out += written(item);
    }
    return out + "]";
  }
  out = "{";
  for (const auto& [name, item] : *v.object()) {
    if (out.size() > 1) out += ',';
    out += json::quoted(name);
    out += ':';
    out += written(item);
  }
  return out + "}";
}

bool same(const json::Value& a, const json::Value& b) {
  if (a.data.index() != b.data.index()) return false;
  if (const double* x = a.number()) {
    const double y = *b.number();
    return *x == y && std::signbit(*x) == std::signbit(y);
  }
  if (const json::Array* x = a.array()) {
    const json::Array& y = *b.array();
    return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), same);
  }
  if (const json::Object* x = a.object()) {
    const json::Object& y = *b.object();
    return x->size() == y.size() &&
           std::equal(x->begin(), x->end(), y.begin(), [](const auto& p, const auto& q) {
             return p.first == q.first && same(p.second, q.second);
           });
  }
  if (const std::string* x = a.text()) return *x == *b.text();
  if (const bool* x = std::get_if<bool>(&a.data)) return *x == std::get<bool>(b.data);
  return true;  // both null
}

void check_json(const std::string& line) {
  // Any bytes are a string the writer can quote and the reader read back.
  const std::optional<json::Value> as_string = json::parse(json::quoted(line));
  FUZZ_CHECK(as_string && as_string->text() != nullptr && *as_string->text() == line);

  const std::optional<json::Value> v = json::parse(line);
  if (!v) return;
  const std::string text = written(*v);
  const std::optional<json::Value> again = json::parse(text);
  FUZZ_CHECK(again && same(*again, *v));
  FUZZ_CHECK(written(*again) == text);
}

void check_line_ends(const std::string& line) {
  const std::optional<LineHashes> hashes = line_hashes(line);
  const std::optional<LineEnd> end = line_end(line);
  if (hashes) FUZZ_CHECK(hashes->carried.size() == 64 && hashes->computed.size() == 64);
  // A line that ends as a record does carries the hash it ends with.
  if (end) FUZZ_CHECK(hashes && hashes->carried == end->hash);
  // A save reads no more than the last 160 bytes of the trail's last line.
  const std::string_view tail =
      std::string_view(line).substr(line.size() > 160 ? line.size() - 160 : 0);
  const std::optional<LineEnd> from_tail = line_end(tail);
  FUZZ_CHECK(from_tail.has_value() == end.has_value());
  if (end) FUZZ_CHECK(from_tail->record == end->record && from_tail->hash == end->hash);
}

bool names(const std::vector<AuditFinding>& findings, uint64_t record) {
  return std::any_of(findings.begin(), findings.end(),
                     [&](const AuditFinding& f) { return f.record == record; });
}

void any_lines(InputReader& in, uint8_t mode) {
  const uint16_t master_length = in.u16();
  const uint16_t ledger_length = in.u16();
  const uint16_t stock_master_length = in.u16();
  const uint16_t stock_ledger_length = in.u16();
  const Bytes master = in.bytes(master_length);
  const Bytes ledger = in.bytes(ledger_length);
  FileImages snapshot{in.bytes(stock_master_length), in.bytes(stock_ledger_length)};
  const FileImages* stock = mode & 2 ? nullptr : &snapshot;

  std::vector<std::string> lines;
  const std::string_view rest(reinterpret_cast<const char*>(in.rest()), in.rest_size());
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t newline = std::min(rest.find('\n', at), rest.size());
    lines.emplace_back(rest.substr(at, newline - at));
    at = newline + 1;
  }
  for (const std::string& line : lines) {
    check_json(line);
    check_line_ends(line);
  }

  FileImages replayed;
  const std::vector<AuditFinding> trail = audit_trail_lines(lines, stock, &replayed);
  FUZZ_CHECK(replayed.master.size() % AccountRecord::size == 0);
  FUZZ_CHECK(replayed.ledger.size() % LedgerEntry::size == 0);
  for (const AuditFinding& f : trail) FUZZ_CHECK(f.record >= 1 && f.record <= lines.size());
  // A line that does not carry the hash of its own bytes is named.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<LineHashes> h = line_hashes(lines[i]);
    if (!h || h->carried != h->computed) FUZZ_CHECK(names(trail, i + 1));
  }
  // A stock-taking let stand holds exactly the records it counts, by the
  // counts as the line states them rather than as any cast reads them.
  if (!lines.empty() && stock != nullptr && !names(trail, 1)) {
    const std::optional<json::Value> first = json::parse(lines[0]);
    const json::Value* taken = first ? first->member("stock") : nullptr;
    const json::Value* accounts = taken != nullptr ? taken->member("accounts") : nullptr;
    const json::Value* entries = taken != nullptr ? taken->member("entries") : nullptr;
    if (accounts != nullptr && accounts->number() != nullptr) {
      FUZZ_CHECK(entries != nullptr && entries->number() != nullptr);
      FUZZ_CHECK(*accounts->number() * AccountRecord::size ==
                 static_cast<double>(stock->master.size()));
      FUZZ_CHECK(*entries->number() * LedgerEntry::size ==
                 static_cast<double>(stock->ledger.size()));
    }
  }
  const std::vector<AuditFinding> book = audit_book(lines, master, ledger, stock);
  FUZZ_CHECK(book.size() >= trail.size());
  for (std::size_t i = 0; i < trail.size(); ++i)
    FUZZ_CHECK(book[i].record == trail[i].record && book[i].text == trail[i].text);
  for (std::size_t i = trail.size(); i < book.size(); ++i) FUZZ_CHECK(book[i].record == 0);
}

void real_saves(InputReader& in) {
  const uint16_t line_pick = in.u16();
  const uint16_t byte_pick = in.u16();
  const uint8_t flip = std::max<uint8_t>(in.byte(), 1);
  const uint16_t file_pick = in.u16();
  const uint16_t drop_pick = in.u16();
  const SavedTrail t = saved_trail(in);
  const FileImages* stock = t.snapshot ? &*t.snapshot : nullptr;

  FileImages replayed;
  FUZZ_CHECK(audit_trail_lines(t.lines, stock, &replayed).empty());
  FUZZ_CHECK(replayed.master == t.master && replayed.ledger == t.ledger);
  FUZZ_CHECK(audit_book(t.lines, t.master, t.ledger, stock).empty());
  // Each line ends as a record does, so a save reads the number and hash
  // off its end; the JSON of such lines is the other mode's seeds.
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const std::optional<LineEnd> end = line_end(t.lines[i]);
    FUZZ_CHECK(end && end->record == i + 1);
  }
  if (t.lines.empty()) return;

  // One byte changed in any line: that line is named.
  std::vector<std::string> changed = t.lines;
  const std::size_t line = line_pick % changed.size();
  std::string& bytes = changed[line];
  bytes[byte_pick % bytes.size()] = static_cast<char>(bytes[byte_pick % bytes.size()] ^ flip);
  FUZZ_CHECK(names(audit_book(changed, t.master, t.ledger, stock), line + 1));

  // One byte changed in the files.
  const std::size_t file_bytes = t.master.size() + t.ledger.size();
  if (file_bytes > 0) {
    Bytes master = t.master, ledger = t.ledger;
    const std::size_t at = file_pick % file_bytes;
    unsigned char& b = at < master.size() ? master[at] : ledger[at - master.size()];
    b = static_cast<unsigned char>(b ^ flip);
    FUZZ_CHECK(names(audit_book(t.lines, master, ledger, stock), 0));
  }

  // A line taken out before the last: the one after it no longer follows.
  if (t.lines.size() >= 2) {
    std::vector<std::string> fewer = t.lines;
    const std::size_t gone = drop_pick % (fewer.size() - 1);
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(gone));
    FUZZ_CHECK(!audit_book(fewer, t.master, t.ledger, stock).empty());
  }
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::InputReader in(data, size);
  const uint8_t mode = in.byte();
  if (mode & 1)
    kastero::fuzzing::real_saves(in);
  else
    kastero::fuzzing::any_lines(in, mode);
  return 0;
}
