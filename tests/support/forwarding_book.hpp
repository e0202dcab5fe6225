/*
 * Wraps one book in another: calls pass through to the inner book and its answers come back
 * unchanged. On top of that, one double keeps the outcome of the latest save, so a test can see
 * what the book answered as well as what a screen made of it.
 */
#pragma once
// The base of every book double: each call goes to the inner book unless
// the double overrides it, so a double states only what it adds.

#include <optional>

#include "book/book.hpp"

namespace kastero::testing {

class ForwardingBook : public Book {
 public:
  // The inner book is not owned and has to outlive this one.
  explicit ForwardingBook(Book& inner) : inner_(&inner) {}

  using Book::change_name_address;
  using Book::close_account;
  using Book::find_account;
  // An override hides the base class's other overloads of the same name; the using lines above
  // keep those callable on the double.
  Lookup find_account(int32_t account, AccountRecord& into, Holder* holder) override {
    return inner_->find_account(account, into, holder);
  }
  NextNumber next_account_number() override { return inner_->next_account_number(); }
  std::optional<float> interest_due(int32_t account, float balance, Date today) override {
    return inner_->interest_due(account, balance, today);
  }
  bool each_entry(int32_t account, const std::function<void(const LedgerEntry&)>& visit) override {
    return inner_->each_entry(account, visit);
  }
  bool each_account(const std::function<void(const AccountRecord&)>& visit) override {
    return inner_->each_account(visit);
  }
  Opened open_account(const Opening& opening) override { return inner_->open_account(opening); }
  Saved post(const Posting& posting) override { return inner_->post(posting); }
  Saved change_name_address(int32_t account, std::string_view name, std::string_view address,
                            Date date, std::optional<Holder> holder) override {
    return inner_->change_name_address(account, name, address, date, holder);
  }
  Saved close_account(int32_t account, Date date, std::optional<Holder> holder) override {
    return inner_->close_account(account, date, holder);
  }

 protected:
  // Lets a derived double reach the wrapped book directly, past its own overrides.
  Book& inner() { return *inner_; }

 private:
  Book* inner_;
};

// Remembers what the last save answered.
class OutcomeBook final : public ForwardingBook {
 public:
  using ForwardingBook::ForwardingBook;
  // Opening answers with more than an outcome, so only that part is remembered and the full answer
  // is passed on.
  Opened open_account(const Opening& opening) override {
    const Opened opened = ForwardingBook::open_account(opening);
    last = opened.outcome;
    return opened;
  }
  // The call names ForwardingBook explicitly; without that it would call this override again
  // without end.
  Saved post(const Posting& posting) override { return told(ForwardingBook::post(posting)); }
  using ForwardingBook::change_name_address;
  using ForwardingBook::close_account;
  Saved change_name_address(int32_t account, std::string_view name, std::string_view address,
                            Date date, std::optional<Holder> holder) override {
    return told(ForwardingBook::change_name_address(account, name, address, date, holder));
  }
  Saved close_account(int32_t account, Date date, std::optional<Holder> holder) override {
    return told(ForwardingBook::close_account(account, date, holder));
  }
  // Each save overwrites it and reads leave it alone. Nothing here clears it, so a test that wants
  // to see only a later save must empty it first.
  std::optional<Saved> last;  // nothing: no save was asked

 private:
  // Lets an override record and return the answer in one expression.
  Saved told(Saved saved) {
    last = saved;
    return saved;
  }
};

}  // namespace kastero::testing
