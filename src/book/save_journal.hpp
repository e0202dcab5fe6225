#pragma once
// Every save that changes the data files first puts on disk, in KASTERO.JNL,
// what it takes to put both files back as one consistent pair: the files'
// lengths, and the record it rewrites as it was. Should the save fail
// half-way, or the machine stop during it, the pair is put right at once or
// at the next start: undone, or for a closing (whose master record is gone)
// finished. The journal is empty whenever no save is under way.

#include <cstdint>

namespace kastero {

inline constexpr const char* journal_file_name = "KASTERO.JNL";

enum class SaveKind : uint8_t {
  first_run = 1,     // the throw-away record and entry before the first account
  open_account = 2,  // a master record appended, then its opening entry
  transaction = 3,   // a balance rewritten in place, then an entry appended
  modify = 4,        // a name and address rewritten in place
  close = 5,         // a master record removed, then the account's entries
};

// What a save puts on disk before its first write.
struct SaveJournalRecord {
  SaveKind kind{};
  int32_t account = 0;
  int32_t position = 0;        // 1-based place of the rewritten record, 0 for none
  uint64_t master_length = 0;  // whole length of INITIAL.DAT before the save
  uint64_t ledger_length = 0;  // whole length of KASTERO.DAT before the save
  unsigned char old_record[100] = {};
};

// One save's journal, from before its first write to its end. The caller
// holds the data lock throughout and has put right what an earlier save
// left (recover_interrupted_save).
class SaveScope {
 public:
  // `position` is the 1-based place of the record a transaction or a
  // modification rewrites.
  SaveScope(SaveKind kind, int32_t account, int32_t position = 0);
  // A scope neither committed nor put right is put right.
  ~SaveScope();
  SaveScope(const SaveScope&) = delete;
  SaveScope& operator=(const SaveScope&) = delete;

  // False: nothing may be written, the journal could not be made.
  bool begun() const { return begun_; }
  // The save is whole and stays so. False when the journal could not be
  // cleared and the save was undone instead (the next start would have
  // undone it): the operator is to be told it was not made.
  [[nodiscard]] bool commit();
  // Undoes (or for a closing, finishes) what the save did; the journal stays
  // for the next start when that fails too.
  bool put_right();

 private:
  SaveJournalRecord journal_;
  bool begun_ = false;
  bool open_ = false;
};

// Puts right a save that an earlier run left under way. False when one is
// under way and could not be put right. The caller holds the data lock.
[[nodiscard]] bool recover_interrupted_save();

}  // namespace kastero
