#pragma once
// The one seam between the screens and the stored accounts: what a screen
// may ask of the book, and no more. Reads tell an account that is not there
// from a book that cannot be read; every save asks its questions of the
// stored accounts itself, at the save, and says whether it was made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/lookup.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "text/date.hpp"

namespace kastero {

// What became of a save. Only `done` changed the book.
enum class Saved {
  done,
  failed,           // the book could not be read or written
  balance_changed,  // a withdrawal no longer covered by the balance on file
  account_closed,   // the account is no longer on file
  no_number_left,   // the last account carries the largest number there is
  uncertain,        // the book failed half-way: it finishes the save when it works again
  date_changed,     // the counter's date is not the book's today
};

enum class Numbering { given, unreadable, exhausted };

struct NextNumber {
  Numbering state = Numbering::unreadable;
  int32_t number = 0;  // when given
};

struct Opening {
  std::string name;
  std::string address;
  std::string verifier;  // the person who vouched for the holder
  float deposit = 0;
  Date date{};  // the opening entry's
};

struct Opened {
  Saved outcome = Saved::failed;
  int32_t account = 0;  // the number given, when done
};

// Which holder's account a read found. The number of a closed account is
// given again to the next opening, so a save names the holder its screen
// showed, and is refused as closed when that holder's account was closed
// since, even with the number on file again for someone else. What the
// marks mean is the book's own; a screen only hands them back.
struct Holder {
  uint64_t mark = 0;
  uint64_t place = 0;
};

struct Posting {
  int32_t account = 0;
  // The holder the screen showed; nothing rests the posting on the number
  // alone, for callers that show no screen.
  std::optional<Holder> holder{};
  char kind = 'D';  // 'D' deposit, 'W' withdrawal
  std::string particular;
  float amount = 0;
  Date date{};           // the entry's
  Date interest_date{};  // the day the interest is counted to
};

// Asked while a book cannot go on by itself (no server takes writes,
// another counter holds the folder), about ten times a second: what it
// waits for, and how long it has waited. False gives the wait up.
class Patience {
 public:
  virtual ~Patience() = default;
  virtual bool keep_waiting(std::string_view what, std::chrono::milliseconds waited) = 0;
  // The wait is over, either way.
  virtual void waited() {}
};

// What became of a save that was told as not finished, once the book knows.
enum class Settled { made, not_made };

class Book {
 public:
  virtual ~Book() = default;

  // Who is asked while the book waits; none gives up at once.
  void set_patience(Patience* patience) { patience_ = patience; }

  // A save that the book could not finish nor tell is settled at the next
  // operation; this tells the outcome once, when it is known.
  virtual std::optional<Settled> settle_unfinished() { return std::nullopt; }

  // The account's record, and with `holder` which holder's it is.
  virtual Lookup find_account(int32_t account, AccountRecord& into, Holder* holder) = 0;
  Lookup find_account(int32_t account, AccountRecord& into) {
    return find_account(account, into, nullptr);
  }
  // The number an opening would get now. A book with no account yet is
  // made ready for its first.
  virtual NextNumber next_account_number() = 0;
  // The interest due on `today` for the balance; nothing when the book
  // cannot be read.
  virtual std::optional<float> interest_due(int32_t account, float balance, Date today) = 0;
  // The account's entries in order, and every account in order; false when
  // the book could not be read to the end (what was visited stands).
  virtual bool each_entry(int32_t account,
                          const std::function<void(const LedgerEntry&)>& visit) = 0;
  virtual bool each_account(const std::function<void(const AccountRecord&)>& visit) = 0;

  // An account with its opening entry, numbered at the save.
  [[nodiscard]] virtual Opened open_account(const Opening& opening) = 0;
  // One deposit or withdrawal, its balance formed from the one on file.
  [[nodiscard]] virtual Saved post(const Posting& posting) = 0;
  // An empty text keeps the one on file. Like a posting's, the holder is
  // the one the screen showed; nothing rests the save on the number. The
  // date is the change's, as the counter's clock gives it.
  [[nodiscard]] virtual Saved change_name_address(int32_t account, std::string_view name,
                                                  std::string_view address, Date date,
                                                  std::optional<Holder> holder) = 0;
  [[nodiscard]] Saved change_name_address(int32_t account, std::string_view name,
                                          std::string_view address, Date date) {
    return change_name_address(account, name, address, date, std::nullopt);
  }
  // The account and every entry of it.
  [[nodiscard]] virtual Saved close_account(int32_t account, Date date,
                                            std::optional<Holder> holder) = 0;
  [[nodiscard]] Saved close_account(int32_t account, Date date) {
    return close_account(account, date, std::nullopt);
  }

  // Why the last save failed, in the operator's words, when the book knows
  // more than that it could not be read or written (a file of the book that
  // it refuses to use, say): empty otherwise.
  virtual std::string why_not_saved() { return {}; }

 protected:
  Patience* patience() const { return patience_; }

 private:
  Patience* patience_ = nullptr;
};

}  // namespace kastero
