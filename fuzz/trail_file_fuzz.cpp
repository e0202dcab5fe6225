// KASTERO.LOG in the folder, read as a save and the audit read it, reads
// that may come short included: every line up to the last newline is
// visited once, in order, and a torn end is none; where the trail stands
// agrees with its lines (the hash the next record carries is the one the
// audit links it by, and the count is the last line's own number when it
// ends as a record does); the audit of the folder ends on any bytes and
// leaves no file open. A trail of real saves, a torn line after it or not,
// stands where its last record does and audits clean.
//
// Input: flags (bit 0: real saves, bit 1: no KASTERO.LOG, bit 2: no
// KASTERO.STK), the most bytes a read delivers (0: all asked). Any bytes:
// the lengths of INITIAL.DAT, KASTERO.DAT and KASTERO.STK (uint16 each),
// those three files, and the rest is KASTERO.LOG. Real saves: the length
// of a torn line (uint16, its newlines made blanks), that line, then the
// saves as fuzz/trail_saves.hpp reads them.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/folder_trail.hpp"
#include "fuzz_support.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "support/memory_file_system.hpp"
#include "trail_saves.hpp"

namespace kastero::fuzzing {
namespace {

std::vector<std::string> visited(const Folder& folder) {
  std::vector<std::string> lines;
  FUZZ_CHECK(each_trail_line(folder, [&](std::string_view l) { lines.emplace_back(l); }));
  return lines;
}

void any_bytes(InputReader& in, MemoryFileSystem& memory, uint8_t flags) {
  const Folder folder(memory, "");
  const uint16_t master_length = in.u16();
  const uint16_t ledger_length = in.u16();
  const uint16_t stock_length = in.u16();
  memory.put(master_file_name, in.bytes(master_length));
  memory.put(ledger_file_name, in.bytes(ledger_length));
  const Bytes stock = in.bytes(stock_length);
  if (!(flags & 4)) memory.put(stock_file_name, stock);
  const std::string log(reinterpret_cast<const char*>(in.rest()), in.rest_size());
  if (!(flags & 2)) memory.put(trail_file_name, Bytes(log.begin(), log.end()));

  // The lines, cut by hand: a piece with no newline after it is torn.
  std::vector<std::string> lines;
  for (std::size_t at = 0, newline; (newline = log.find('\n', at)) != std::string::npos;
       at = newline + 1)
    lines.push_back(log.substr(at, newline - at));
  if (flags & 2) lines.clear();
  FUZZ_CHECK(visited(folder) == lines);

  TrailEnd folded;
  for (const std::string& line : lines) folded = trail_end_after(folded, line);
  const std::optional<TrailState> state = read_trail_state(folder);
  FUZZ_CHECK(state.has_value());
  FUZZ_CHECK(state->length == (flags & 2 ? 0 : log.size()));
  const std::size_t last_newline = log.rfind('\n');
  FUZZ_CHECK(state->whole_length ==
             (flags & 2 || last_newline == std::string::npos ? 0 : last_newline + 1));
  FUZZ_CHECK(state->end.previous_hash == folded.previous_hash);
  const std::optional<LineEnd> last = lines.empty() ? std::nullopt : line_end(lines.back());
  FUZZ_CHECK(state->end.records == (last ? last->record : lines.size()));

  // The snapshot splits where the stock-taking's count says, or not at all.
  if (const std::optional<uint64_t> accounts =
          lines.empty() ? std::nullopt : stock_accounts(lines[0])) {
    if (const std::optional<FileImages> split = split_snapshot(stock, *accounts)) {
      FUZZ_CHECK(split->master.size() % AccountRecord::size == 0 &&
                 split->master.size() / AccountRecord::size == *accounts);
      FUZZ_CHECK(split->ledger.size() % LedgerEntry::size == 0 &&
                 split->master.size() + split->ledger.size() == stock.size());
    }
  }
  const std::vector<AuditFinding> findings = audit_folder_book(folder);
  for (const AuditFinding& f : findings) FUZZ_CHECK(f.record <= lines.size());
}

void real_saves(InputReader& in, MemoryFileSystem& memory) {
  const Folder folder(memory, "");
  Bytes torn = in.bytes(in.u16());
  std::replace(torn.begin(), torn.end(), static_cast<unsigned char>('\n'),
               static_cast<unsigned char>(' '));
  const SavedTrail t = saved_trail(in);
  Bytes log;
  for (const std::string& line : t.lines) {
    log.insert(log.end(), line.begin(), line.end());
    log.push_back('\n');
  }
  const std::size_t whole = log.size();
  log.insert(log.end(), torn.begin(), torn.end());
  memory.put(trail_file_name, log);
  memory.put(master_file_name, t.master);
  memory.put(ledger_file_name, t.ledger);
  if (t.snapshot) {
    Bytes stock = t.snapshot->master;
    stock.insert(stock.end(), t.snapshot->ledger.begin(), t.snapshot->ledger.end());
    memory.put(stock_file_name, stock);
  }

  FUZZ_CHECK(visited(folder) == t.lines);
  const std::optional<TrailState> state = read_trail_state(folder);
  FUZZ_CHECK(state && state->length == log.size() && state->whole_length == whole);
  FUZZ_CHECK(state->end.records == t.end.records &&
             state->end.previous_hash == t.end.previous_hash);
  FUZZ_CHECK(audit_folder_book(folder).empty());
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kastero::fuzzing;
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  kastero::MemoryFileSystem memory;
  memory.set_read_limit(in.byte());
  if (flags & 1)
    real_saves(in, memory);
  else
    any_bytes(in, memory, flags);
  FUZZ_CHECK(memory.open_handles() == 0);
  return 0;
}
