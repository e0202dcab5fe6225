#pragma once
// Every save of the folder book first puts on disk, in KASTERO.JNL, all it
// is about to write: the new records and where they go, and the records
// and lengths they replace. Once that is flushed the save stands: its data
// writes and its audit record follow, flushed together, and should the machine stop before they
// are on disk the next save or start writes them again (they land at fixed
// places, so doing them twice is doing them once). A save that fails on its
// way is taken back instead, once the journal says so. So the journal's
// end needs no flush of its own, and a save costs two flush latencies.

#include <cstdint>
#include <string>

#include "book/book.hpp"
#include "files/folder.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero {

enum class WriteKind : uint8_t {
  first_run = 1,      // the ledger cleared of account 1 before the first account
  open_account = 2,   // a master record appended, and its opening entry
  transaction = 3,    // a balance rewritten in place, and its entry appended
  modify = 4,         // a name and address rewritten in place
  close = 5,          // a master record removed, then the account's entries
  clear_entries = 6,  // the ledger cleared of an account no master record holds
  stock = 7,          // the trail's first record, of a book that held accounts before it
};

// Everything a save writes to the folder's files, settled before its first
// write.
struct FileWrites {
  WriteKind kind{};
  int32_t account = 0;
  int32_t position = 0;        // 1-based place of the rewritten master record
  uint64_t master_length = 0;  // whole length of INITIAL.DAT before the save
  uint64_t ledger_length = 0;  // whole length of KASTERO.DAT before the save
  AccountRecord old_record{};  // rewritten: as it was
  AccountRecord new_record{};  // rewritten or appended
  LedgerEntry new_entry{};     // appended
  uint64_t trail_length = 0;   // of KASTERO.LOG before the save, to its last whole line
  std::string trail_line{};    // the save's audit record with its newline; empty for none
};

// Carries the writes out in the folder: done; failed, when nothing of them
// is on file nor will be; or uncertain, when the disk failed after the
// save stood, and the next start finishes it. The caller holds the data
// lock and has put right what an earlier save left.
Saved carry_out(const Folder& folder, const FileWrites& writes);

// Puts right a save that an earlier run left under way: finishes it, or
// takes it back if it had begun to be. False when one is under way and
// could not be put right. The caller holds the data lock.
[[nodiscard]] bool recover_interrupted_save(const Folder& folder);

// Whether the folder's journal holds a save under way, for a reader who
// may not put it right.
enum class JournalState {
  none,        // no journal, or one whose save ended
  pending,     // a save was cut short: the counter puts it right at its next start
  unreadable,  // there but cannot be read
};
JournalState journal_state(const Folder& folder);

}  // namespace kastero
