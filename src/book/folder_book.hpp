#pragma once
// The book in a folder: INITIAL.DAT and KASTERO.DAT. Each save asks the
// rules (book/save_rules.hpp) under the data lock, then writes the change
// they make through the save journal in one step. One counter's book, used
// from one thread: it remembers where it last found an account and its
// opening entry, and looks there first.

#include <optional>
#include <unordered_map>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/save_journal.hpp"
#include "book/save_rules.hpp"
#include "files/data_lock.hpp"
#include "files/folder.hpp"

namespace kastero {

class FolderBook final : public Book {
 public:
  // Every save is put on record in the folder's KASTERO.LOG as this
  // counter's.
  explicit FolderBook(Folder folder, Counter counter = this_counter())
      : folder_(std::move(folder)), counter_(std::move(counter)) {}
  // A counter that leaves checkpoints the log, so that the data files it
  // leaves are whole and on disk for any program that reads them.
  ~FolderBook() override;
  FolderBook(const FolderBook&) = delete;
  FolderBook& operator=(const FolderBook&) = delete;

  const Folder& folder() const { return folder_; }

  enum class Start { ready, no_lock, not_put_right, not_plain_file, trail_short };
  // Looks at every name it opens in the folder, takes the data lock once,
  // to know that saves can, and puts right a save that an earlier run of
  // any counter left under way.
  [[nodiscard]] Start start();
  // After not_plain_file: the name in the folder that is no plain file.
  const std::string& refused_file() const { return refused_file_; }

  // The log's length past which a save checkpoints it.
  void checkpoint_past(uint64_t length) { checkpoint_past_ = length; }
  // Leaves without the checkpoint, as a counter that is stopped does.
  void leave_without_checkpoint() { checkpoint_at_exit_ = false; }

  using Book::change_name_address;
  using Book::close_account;
  using Book::find_account;
  Lookup find_account(int32_t account, AccountRecord& into, Holder* holder) override;
  NextNumber next_account_number() override;
  std::optional<float> interest_due(int32_t account, float balance, Date today) override;
  bool each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) override;
  bool each_account(const std::function<void(const AccountRecord&)>& visit) override;

  [[nodiscard]] Opened open_account(const Opening& opening) override;
  [[nodiscard]] Saved post(const Posting& posting) override;
  [[nodiscard]] Saved change_name_address(int32_t account, std::string_view name,
                                          std::string_view address, Date date,
                                          std::optional<Holder> holder) override;
  [[nodiscard]] Saved close_account(int32_t account, Date date,
                                    std::optional<Holder> holder) override;

  std::string why_not_saved() override;

 private:
  class OnFolder;

  LockPatience lock_waits();
  // Carried out, and the trail's reach marked once the save is on disk.
  Saved carried_out(const FileWrites& writes);

  // The writes that make the change (its records found at `position`), with
  // the lengths they start from and the change's line of the trail;
  // nothing when the files cannot be read for them.
  std::optional<FileWrites> writes_for(const AuditEvent& change, int32_t position);
  // The ruling carried out: what became of the save.
  Saved made(const Ruling& ruling, int32_t position);
  [[nodiscard]] bool put_on_record(FileWrites& writes, const AuditEvent& event);
  Lookup lookup(int32_t account, AccountRecord& into, int32_t* position = nullptr);
  Lookup opening_entry(int32_t account, LedgerEntry& into);

  Folder folder_;
  Counter counter_;
  std::string refused_file_;
  bool trail_short_ = false;  // the last save found the trail short of its mark
  uint64_t checkpoint_past_ = log_checkpoint_length;
  bool checkpoint_at_exit_ = true;
  // Whether this book has saved: only then does it checkpoint as it leaves.
  bool saved_ = false;
  // Where each account's record and opening entry were last found: a hint
  // that is read and checked, never taken on trust.
  std::unordered_map<int32_t, int32_t> positions_;
  struct OpeningEntry {
    uint64_t index;
    LedgerEntry entry;
  };
  std::unordered_map<int32_t, OpeningEntry> openings_;
};

}  // namespace kastero
