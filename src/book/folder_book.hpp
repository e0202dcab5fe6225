#pragma once
// The book in a folder: INITIAL.DAT and KASTERO.DAT in the working
// directory, each save under the data lock and the save journal. One
// counter's book, used from one thread: it remembers where it last found
// an account and its opening entry, and looks there first.

#include <optional>
#include <unordered_map>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/save_journal.hpp"
#include "files/data_lock.hpp"

namespace kastero {

class FolderBook final : public Book {
 public:
  // Every save is put on record in KASTERO.LOG as this counter's.
  explicit FolderBook(Counter counter = this_counter()) : counter_(std::move(counter)) {}

  enum class Start { ready, no_lock, not_put_right, not_plain_file, trail_short };
  // Looks at every name it opens in the folder, takes the data lock once,
  // to know that saves can, and puts right a save that an earlier run of
  // any counter left under way.
  [[nodiscard]] Start start();
  // After not_plain_file: the name that is no plain file.
  const std::string& refused_file() const { return refused_file_; }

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
                                          std::string_view address,
                                          std::optional<Holder> holder) override;
  [[nodiscard]] Saved close_account(int32_t account, std::optional<Holder> holder) override;
  std::string why_not_saved() override;

 private:
  LockPatience lock_waits();
  [[nodiscard]] SaveOutcome carried_out(const SavePlan& plan);
  [[nodiscard]] bool put_on_record(SavePlan& plan, const AuditEvent& event);
  Lookup lookup(int32_t account, AccountRecord& into, int32_t* position = nullptr);
  std::optional<float> interest_on_file(int32_t account, float balance, Date today);

  Counter counter_;
  std::string refused_file_;
  bool trail_short_ = false;  // the last save found the trail short of its mark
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
