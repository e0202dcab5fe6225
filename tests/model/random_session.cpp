// A long random session through the whole program: each step is one run of
// the main menu on a scripted keyboard, weighted toward real use (menu
// choices, existing and missing accounts, entries near their limits, Y/N/0,
// Escape, cursor keys, over-long lines, input that stops mid-screen), with
// the date moving on at random. After every step the data files are checked
// for the invariants of the book and against a small model of the accounts
// that this program keeps by itself.
//
//   random_session [--seed S] [--steps N] [--accounts K]
//
// K > 0 starts from generated files of K accounts, else from an empty folder.
//
//   random_session --counters C [--kills K] [--database] [--seed S] [--steps N]
//
// C processes work on one folder at once, each with its own keys and its own
// clock, and K of them are killed at random moments, inside saves too (each
// killed one is followed by a fresh one). Every save goes down in a shared log
// in the order the data lock gave them; at the end the log is replayed on a
// model and the files must be the book it makes. With --database they share
// a database of a server the program starts for itself, and the tables, read
// as the files would hold them, must be that book.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/pg_server.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"

namespace {

using namespace kastero;
namespace chr = std::chrono;

// ---------------------------------------------------------------- the model

struct Date {
  int day, month, year;
};

// The day count of the book: February has 28 days in every year.
int64_t model_days(Date from, Date to) {
  static const int month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (to.day == 29 && to.month == 2) to = {1, 3, to.year};  // counted to the day after 28/2
  int64_t count = 0;
  Date d = from;
  auto step = [&] {
    ++count;
    if (++d.day > month_days[d.month]) {
      d.day = 1;
      if (++d.month > 12) d.month = 1, ++d.year;
    }
  };
  while (d.day > month_days[d.month]) step();
  while (d.year + 1 < to.year) d.year += 1, count += 365;
  while (d.day != to.day || d.month != to.month || d.year != to.year) step();
  return count;
}

bool before(Date a, Date b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

float model_interest(float balance, Date opened, Date today) {
  if (before(today, opened)) return 0;
  const int64_t periods = model_days(opened, today) / 30;
  if (periods == 0) return 0;
  long double i = static_cast<long double>(balance) * 2.0L;
  i *= 0.01L;
  i *= static_cast<long double>(periods);
  return static_cast<float>(i);
}

struct Account {
  int32_t number;
  std::string name, address;
  float balance;
  Date opened;
};

struct Model {
  std::vector<Account> accounts;
  Account* find(int32_t n) {
    for (Account& a : accounts)
      if (a.number == n) return &a;
    return nullptr;
  }
};

// ---------------------------------------------------------------- scripts

// The keys of one run of the main menu. `effect` is applied to the model
// when the run got as far as the key at `commit_at` (the Y of a save).
struct Script {
  std::vector<int> keys;
  long commit_at = -1;
  std::function<void(Model&)> effect;
  std::string what;

  void key(int k) { keys.push_back(k); }
  void line(const std::string& text) {
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
    keys.push_back('\r');
  }
  void commit(int k) {
    commit_at = static_cast<long>(keys.size());
    keys.push_back(k);
  }
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class Session {
 public:
  // On `book`, whose files are in `folder`.
  Session(uint64_t seed, int accounts, Book& book, const Folder& folder)
      : rng_(seed), book_(book), folder_(folder) {
    today_ = chr::sys_days{chr::year{2020} / 1 / 1};
    if (accounts > 0) generate(accounts);
  }

  // One counter among several: the others change the book under it, so it
  // picks its keys from the book as it is, and the checks are left to
  // whoever replays every counter's saves.
  void run_as_one_of_several(long steps) {
    one_of_several_ = true;
    for (long s = 1; s <= steps; ++s) {
      step_ = s;
      move_clock();
      model_ = model_from_book();
      Script script = next_script();
      std::size_t length = script.keys.size();
      if (chance(0.08)) length = pick(0, static_cast<long>(script.keys.size()));
      // An operator takes time over a screen: the others save meanwhile.
      std::vector<useconds_t> pauses;
      for (std::size_t k = 0; k <= length; ++k)
        pauses.push_back(chance(0.3) ? static_cast<useconds_t>(pick(0, 2000)) : 0);
      // Longer over the Y of a save: the book may change after the screen
      // read it, and the save must find that out for itself.
      const auto yes = static_cast<std::size_t>(script.commit_at);
      if (script.commit_at >= 0 && yes < pauses.size() && chance(0.5))
        pauses[yes] = static_cast<useconds_t>(pick(0, 20000));
      run_menu(script, length, [&pauses](std::size_t wait) {
        if (wait < pauses.size() && pauses[wait] > 0) usleep(pauses[wait]);
      });
    }
  }

  void run(long steps) {
    for (long s = 1; s <= steps; ++s) {
      step_ = s;
      move_clock();
      Script script = next_script();
      std::size_t length = script.keys.size();
      if (chance(0.08)) length = pick(0, static_cast<long>(script.keys.size()));  // input ends
      if (static_cast<long>(length) > script.commit_at && script.commit_at >= 0 && script.effect)
        script.effect(model_);
      run_menu(script, length);
      check(script);
    }
  }

  long saves = 0;

 private:
  // ------------------------------------------------------------ randomness
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  long pick(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng_); }
  template <typename T>
  const T& one_of(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(0, static_cast<long>(v.size()) - 1))];
  }
  std::string text(long length, bool lower = true) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz .-/";
    std::string s;
    for (long i = 0; i < length; ++i) s.push_back(letters[pick(0, lower ? 55 : 25)]);
    if (!s.empty() && s[0] == ' ' && chance(0.5)) s[0] = 'X';
    return s;
  }
  int junk_key() { return one_of(std::vector<int>{'x', 'q', ' ', '\r', '7', key_other, 1}); }

  Date today() const {
    chr::year_month_day d{today_};
    return {static_cast<int>(static_cast<unsigned>(d.day())),
            static_cast<int>(static_cast<unsigned>(d.month())), static_cast<int>(d.year())};
  }
  void move_clock() {
    if (chance(0.03)) {
      today_ -= chr::days{pick(1, 60)};  // the clock set back
    } else {
      today_ += chr::days{chance(0.5) ? 0 : pick(1, 45)};
    }
    const Date d = today();
    set_date_source([d] { return kastero::Date{.day = d.day, .month = d.month, .year = d.year}; });
  }

  // The accounts as the counter's own book tells them; their opening dates
  // are left unknown (the book counts the interest).
  Model model_from_book() {
    Model m;
    (void)book_.each_account([&](const AccountRecord& r) {
      m.accounts.push_back({r.account_no, r.name(), r.address(), r.balance, {1, 1, 2020}});
    });
    return m;
  }

  void generate(int count) {
    for (int32_t n = 1; n <= count; ++n) {
      Account a{n,
                "HOLDER " + std::to_string(n),
                std::to_string(n) + " MARKET ROAD",
                static_cast<float>(pick(500, 90000)),
                {static_cast<int>(pick(1, 28)), 1 + n % 12, 2018}};
      (void)append_master_record(folder_, make_account(n, a.name, a.address, a.balance));
      (void)append_ledger_entry(
          folder_,
          make_entry(
              n, kastero::Date{.day = a.opened.day, .month = a.opened.month, .year = a.opened.year},
              'D', "INITIAL", 0, a.balance, a.balance));
      model_.accounts.push_back(a);
    }
  }

  // ------------------------------------------------------------ account numbers
  // An existing account, a missing one, or a way out; says which.
  enum class Chosen { existing, missing, left };
  Chosen account_line(Script& s, Account** chosen) {
    *chosen = nullptr;
    const long r = pick(0, 99);
    if (r < 75 && !model_.accounts.empty()) {
      // Among several counters half the choices go to the two oldest
      // accounts, so that two counters often work on one account at once.
      const long size = static_cast<long>(model_.accounts.size());
      const long choices = one_of_several_ && chance(0.5) ? std::min(size, 2L) : size;
      Account& a = model_.accounts[static_cast<std::size_t>(pick(0, choices - 1))];
      s.line(chance(0.1) ? "00" + std::to_string(a.number) : std::to_string(a.number));
      *chosen = &a;
      return Chosen::existing;
    }
    if (r < 90) {
      const int32_t last = model_.accounts.empty() ? 0 : model_.accounts.back().number;
      s.line(one_of(std::vector<std::string>{std::to_string(last + 3), "-4", "99999999999"}));
      s.key('#');  // the not-found message's key
      return Chosen::missing;
    }
    s.line(one_of(std::vector<std::string>{"0", "", "ABC", "+"}));
    return Chosen::left;
  }

  // A text field: rejected tries (each answered by '#'), then an accepted
  // entry, or an entry that begins with 0 and leaves. Nothing when it left.
  std::optional<std::string> text_field(Script& s, std::size_t limit, std::size_t buffer,
                                        bool empty_allowed) {
    while (chance(0.25)) {
      if (!empty_allowed && chance(0.3)) {
        s.line("");
      } else {
        // Too long: a line longer than the buffer is cut, still too long.
        s.line(text(static_cast<long>(chance(0.5) ? limit + 1 : buffer + 8)));
      }
      s.key('#');
    }
    if (chance(0.03)) {
      s.line("0" + text(pick(0, 5)));
      return std::nullopt;
    }
    const std::string entry =
        empty_allowed && chance(0.4) ? "" : text(pick(1, static_cast<long>(limit)));
    s.line(entry);
    return upper(entry);
  }

  // A yes/no question: junk keys ask again; true when it was answered yes.
  bool answer(Script& s, int& yes_key) {
    while (chance(0.2)) s.key(junk_key());
    const long r = pick(0, 99);
    if (r < 80) {
      yes_key = chance(0.5) ? 'Y' : 'y';
      return true;
    }
    s.key(r < 90 ? 'N' : '0');
    return false;
  }

  // ------------------------------------------------------------ screens
  Script open_account() {
    Script s;
    s.what = "open";
    s.key('4');
    const int32_t n = model_.accounts.empty() ? 1 : model_.accounts.back().number + 1;
    auto name = text_field(s, 25, 31, false);
    if (!name) return s;
    auto address = text_field(s, 55, 59, false);
    if (!address) return s;
    if (!text_field(s, 25, 31, false)) return s;  // the verifying person
    while (chance(0.3)) {
      s.line(one_of(std::vector<std::string>{"499.99", "ABC", "-600", "nan", "inf", "1e39", "",
                                             "5,000", "750ABC"}));
      s.key('#');
    }
    if (chance(0.03)) {
      s.line("0600");
      return s;
    }
    struct Deposit {
      std::string text;
      float value;
    };
    long whole = pick(500, 200000);
    const Deposit d = chance(0.8)
                          ? Deposit{std::to_string(whole), static_cast<float>(whole)}
                          : one_of(std::vector<Deposit>{
                                {"6e2", 600}, {" 750 ", 750}, {"500.25", 500.25f}, {"500", 500}});
    s.line(d.text);
    int yes = 0;
    if (!answer(s, yes)) return s;
    s.commit(yes);
    const Date date = today();
    s.effect = [n, name, address, d, date](Model& m) {
      m.accounts.push_back({n, *name, *address, d.value, date});
    };
    return s;
  }

  Script transaction() {
    Script s;
    s.what = "transaction";
    s.key('3');
    Account* a = nullptr;
    if (account_line(s, &a) != Chosen::existing) return s;
    while (chance(0.2)) s.key(junk_key());
    if (chance(0.03)) {
      s.key('0');
      return s;
    }
    const bool deposit = chance(0.55);
    s.key(deposit ? (chance(0.5) ? 'D' : 'd') : (chance(0.5) ? 'W' : 'w'));
    while (chance(0.2)) {
      s.line(one_of(std::vector<std::string>{"CHECK", " CASH", "CASH ", "", "CHEQUES"}));
      s.key('#');
    }
    if (chance(0.03)) {
      s.line("0CASH");
      return s;
    }
    const std::string particular =
        one_of(std::vector<std::string>{"CASH", "cash", "CHEQUE", "cheque"});
    s.line(particular);
    const float last = a->balance;
    while (chance(0.25)) {
      std::vector<std::string> bad{".5", "-100", "ABC", "", "5 000", "12abc"};
      // One above the balance, where a float can still tell the difference.
      const long above = static_cast<long>(std::floor(last)) + 1;
      if (!deposit && last + 1 < 1e9f && static_cast<float>(above) > last)
        bad.push_back(std::to_string(above));
      s.line(one_of(bad));
      s.key('#');
    }
    std::string amount_text;
    float amount = 0;
    if (deposit) {
      const long v = pick(1, 50000);
      amount_text = std::to_string(v);
      amount = static_cast<float>(v);
    } else if (last >= 1) {
      char exact[32];
      std::snprintf(exact, sizeof exact, "%.9g", static_cast<double>(last));
      // Among several counters all of it more often, so that a withdrawal
      // meets another made meanwhile and must be refused.
      if (chance(one_of_several_ ? 0.4 : 0.15) && std::strlen(exact) <= 10 &&
          std::strtof(exact, nullptr) == last) {
        amount_text = exact;  // all of it
        amount = last;
      } else {
        const long v = pick(1, static_cast<long>(std::min(std::floor(last), 1e9f)));
        amount_text = std::to_string(v);
        amount = static_cast<float>(v);
      }
    } else {
      s.line("0");  // nothing to withdraw: leave
      return s;
    }
    if (chance(0.03)) {
      s.line("0.5");
      return s;
    }
    const Date date = today();
    // Among several counters the book is asked, as the screen asks it:
    // reading every account's opening date at every step would leave the
    // counters little time to meet in a save.
    const kastero::Date on{.day = date.day, .month = date.month, .year = date.year};
    const float interest = one_of_several_ ? book_.interest_due(a->number, last, on).value_or(0)
                                           : model_interest(last, a->opened, date);
    const double moved =
        deposit ? static_cast<double>(last) + amount : static_cast<double>(last) - amount;
    const float new_balance = static_cast<float>(moved + interest);
    s.line(amount_text);
    if (deposit && !std::isfinite(new_balance)) {
      // A deposit that would leave a balance past the largest there is.
      s.key('#');
      s.line("0");
      return s;
    }
    int yes = 0;
    if (!answer(s, yes)) return s;
    s.commit(yes);
    if (!std::isfinite(new_balance)) {
      s.key('#');  // the save is refused and said so
      return s;
    }
    const int32_t number = a->number;
    s.effect = [number, new_balance](Model& m) { m.find(number)->balance = new_balance; };
    return s;
  }

  Script modify() {
    Script s;
    s.what = "modify";
    s.key('5');
    s.key('1');
    Account* a = nullptr;
    if (account_line(s, &a) != Chosen::existing) return s;
    int yes = 0;
    if (!answer(s, yes)) return s;
    s.key(yes);
    auto name = text_field(s, 25, 31, true);
    if (!name) return s;
    auto address = text_field(s, 55, 59, true);
    if (!address) return s;
    if (name->empty() && address->empty()) return s;
    if (!answer(s, yes)) return s;
    s.commit(yes);
    s.key('#');  // the pause after the message
    const int32_t number = a->number;
    s.effect = [number, name, address](Model& m) {
      Account* acc = m.find(number);
      if (!name->empty()) acc->name = *name;
      if (!address->empty()) acc->address = *address;
    };
    return s;
  }

  Script close() {
    Script s;
    s.what = "close";
    s.key('5');
    s.key('2');
    Account* a = nullptr;
    if (account_line(s, &a) != Chosen::existing) return s;
    int yes = 0;
    if (!answer(s, yes) || chance(0.5)) {
      if (yes != 0) s.key('N');
      return s;
    }
    s.commit(yes);
    s.key('#');
    const int32_t number = a->number;
    s.effect = [number](Model& m) {
      for (auto it = m.accounts.begin(); it != m.accounts.end(); ++it)
        if (it->number == number) {
          m.accounts.erase(it);
          return;
        }
    };
    return s;
  }

  Script look() {
    Script s;
    if (chance(0.5)) {
      s.what = "statement";
      s.key('1');
      Account* a = nullptr;
      account_line(s, &a);
    } else {
      s.what = "list";
      s.key('2');
    }
    for (long k = pick(0, 4); k > 0; --k) s.key(junk_key());
    return s;
  }

  Script menu_noise() {
    Script s;
    s.what = "menu keys";
    for (long k = pick(1, 4); k > 0; --k)
      s.key(one_of(std::vector<int>{'7', '9', 'a', ' ', '\r', key_other, key_escape, '6', 'x'}));
    return s;
  }

  Script next_script() {
    const long r = pick(0, 99);
    if (r < 28 || model_.accounts.empty()) return open_account();
    if (r < 63) return transaction();
    if (r < 73) return modify();
    if (r < 80) return close();
    if (r < 92) return look();
    return menu_noise();
  }

  // ------------------------------------------------------------ running and checking
  void run_menu(const Script& s, std::size_t length,
                const std::function<void(std::size_t)>& at_wait = {}) {
    TestConsole tc;
    for (std::size_t i = 0; i < length; ++i) tc.feed_key(s.keys[i]);
    std::size_t waits = 0;
    if (at_wait) tc.sink().on_wait = [&](const Screen&) { at_wait(waits++); };
    main_menu(tc.console(), book_);
    for (int r = 1; r <= 25; ++r)
      if (tc.screen().row_text(r) != std::string(80, ' ')) fail(s, "the menu did not end blank");
    if (s.commit_at >= 0 && static_cast<long>(length) > s.commit_at) ++saves;
  }

  [[noreturn]] void fail(const Script& s, const std::string& why) {
    std::fprintf(stderr, "FAIL at step %ld (%s): %s\nkeys:", step_, s.what.c_str(), why.c_str());
    for (int k : s.keys) std::fprintf(stderr, " %d", k);
    std::fprintf(stderr, "\n");
    // A counter's exit must not run the parent's static destructors: they
    // would stop the test's database server under the other counters.
    if (one_of_several_) _exit(1);
    std::exit(1);
  }

  void check(const Script& s) {
    const auto master = testing::master_records(folder_);
    const auto ledger = testing::ledger_entries(folder_);
    if (master.size() != model_.accounts.size())
      fail(s, "number of accounts differs from the model");
    for (std::size_t i = 0; i < master.size(); ++i) {
      const AccountRecord& m = master[i];
      const Account& a = model_.accounts[i];
      if (i > 0 && master[i - 1].account_no >= m.account_no)
        fail(s, "account numbers not increasing");
      if (m.account_no != a.number) fail(s, "account " + std::to_string(a.number) + " missing");
      if (testing::name_text(m) != a.name) fail(s, "name of " + std::to_string(a.number));
      if (testing::address_text(m) != a.address) fail(s, "address of " + std::to_string(a.number));
      if (!std::isfinite(m.balance) || m.balance < 0) fail(s, "balance not finite or negative");
      if (m.balance != a.balance)
        fail(s, "balance of " + std::to_string(a.number) + " is " + std::to_string(m.balance) +
                    ", the model says " + std::to_string(a.balance));
      const LedgerEntry* first = nullptr;
      const LedgerEntry* last = nullptr;
      for (const LedgerEntry& e : ledger)
        if (e.account_no == m.account_no) {
          if (first == nullptr) first = &e;
          last = &e;
        }
      if (first == nullptr || testing::particular_text(*first) != "INITIAL" || first->kind != 'D')
        fail(s, "account " + std::to_string(a.number) + " has no opening entry first");
      if (last->balance != m.balance) fail(s, "balance differs from the last entry's");
    }
    for (const LedgerEntry& e : ledger) {
      bool held = false;
      for (const AccountRecord& m : master) held = held || m.account_no == e.account_no;
      if (!held) fail(s, "an entry of account " + std::to_string(e.account_no) + " has no account");
    }
    const testing::Bytes journal = testing::read_bytes(folder_.path(journal_file_name));
    if (!journal.empty() && journal[0] == 'K') fail(s, "a save was left under way");
  }

  std::mt19937_64 rng_;
  Book& book_;
  const Folder& folder_;
  chr::sys_days today_;
  Model model_;
  long step_ = 0;
  bool one_of_several_ = false;
};

// ---------------------------------------------------------------- several counters

// Every save of a counter goes down, in the order the saves took the data
// lock, to one log that all counters share: first what was asked, then what
// came of it. A counter killed in the middle leaves what it asked alone.
constexpr const char* log_name = "SAVES.LOG";
constexpr const char* order_lock_name = "ORDER.LCK";

std::string date_text(kastero::Date d) {
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

std::string float_text(float f) {
  char b[64];
  std::snprintf(b, sizeof b, "%a", static_cast<double>(f));
  return b;
}

class RecordingBook final : public Book {
 public:
  explicit RecordingBook(Book& inner) : inner_(inner) {}

  using Book::change_name_address;
  using Book::close_account;
  using Book::find_account;
  Lookup find_account(int32_t a, AccountRecord& into, Holder* holder) override {
    return inner_.find_account(a, into, holder);
  }
  NextNumber next_account_number() override { return inner_.next_account_number(); }
  std::optional<float> interest_due(int32_t a, float b, kastero::Date t) override {
    return inner_.interest_due(a, b, t);
  }
  bool each_entry(int32_t a, const std::function<void(const LedgerEntry&)>& v) override {
    return inner_.each_entry(a, v);
  }
  bool each_account(const std::function<void(const AccountRecord&)>& v) override {
    return inner_.each_account(v);
  }
  Opened open_account(const Opening& o) override {
    Opened opened;
    logged("open\t" + o.name + "\t" + o.address + "\t" + float_text(o.deposit) + "\t" +
               date_text(o.date),
           [&] {
             opened = inner_.open_account(o);
             return std::pair{opened.outcome, opened.account};
           });
    return opened;
  }
  Saved post(const Posting& p) override {
    Saved saved = Saved::failed;
    logged("post\t" + std::to_string(p.account) + "\t" + std::string(1, p.kind) + "\t" +
               p.particular + "\t" + float_text(p.amount) + "\t" + date_text(p.date) + "\t" +
               date_text(p.interest_date),
           [&] {
             saved = inner_.post(p);
             return std::pair{saved, p.account};
           });
    return saved;
  }
  Saved change_name_address(int32_t a, std::string_view n, std::string_view ad, kastero::Date d,
                            std::optional<Holder> holder) override {
    Saved saved = Saved::failed;
    logged("modify\t" + std::to_string(a) + "\t" + std::string(n) + "\t" + std::string(ad), [&] {
      saved = inner_.change_name_address(a, n, ad, d, holder);
      return std::pair{saved, a};
    });
    return saved;
  }
  Saved close_account(int32_t a, kastero::Date d, std::optional<Holder> holder) override {
    Saved saved = Saved::failed;
    logged("close\t" + std::to_string(a), [&] {
      saved = inner_.close_account(a, d, holder);
      return std::pair{saved, a};
    });
    return saved;
  }

 private:
  template <typename Save>
  void logged(const std::string& asked, Save save) {
    const int order = ::open(order_lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (order < 0 || ::flock(order, LOCK_EX) != 0) std::abort();
    append("I\t" + std::to_string(getpid()) + "\t" + asked + "\n");
    const auto [outcome, account] = save();
    append("O\t" + std::to_string(getpid()) + "\t" + std::to_string(static_cast<int>(outcome)) +
           "\t" + std::to_string(account) + "\n");
    ::close(order);
  }
  static void append(const std::string& line) {
    const int fd = ::open(log_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::abort();
    ::close(fd);
  }
  Book& inner_;
};

// The book as the saves in the log leave it, entries included.
struct Entry {
  int32_t account;
  std::string particular;
  Date date;
  char kind;
  float interest, amount, balance;
};
struct Book2 {
  Model model;
  std::vector<Entry> entries;
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

Date parse_date(const std::string& t) {
  Date d{};
  std::sscanf(t.c_str(), "%d/%d/%d", &d.day, &d.month, &d.year);
  return d;
}

float parse_float(const std::string& t) {
  return static_cast<float>(std::strtod(t.c_str(), nullptr));
}

// What the book does with one save: its outcome and account, the book
// changed in place.
std::pair<int, int32_t> apply(Book2& b, const std::vector<std::string>& f) {
  Model& m = b.model;
  const std::string& op = f[2];
  if (op == "open") {
    const int32_t n = m.accounts.empty() ? 1 : m.accounts.back().number + 1;
    const float deposit = parse_float(f[5]);
    const Date d = parse_date(f[6]);
    m.accounts.push_back({n, f[3].substr(0, 29), f[4].substr(0, 59), deposit, d});
    b.entries.push_back({n, "INITIAL", d, 'D', 0, deposit, deposit});
    return {static_cast<int>(Saved::done), n};
  }
  const int32_t n = static_cast<int32_t>(std::strtol(f[3].c_str(), nullptr, 10));
  Account* a = m.find(n);
  if (a == nullptr) return {static_cast<int>(Saved::account_closed), n};
  if (op == "post") {
    const char kind = f[4][0];
    const float amount = parse_float(f[6]);
    if (kind == 'W' && amount > a->balance) return {static_cast<int>(Saved::balance_changed), n};
    const float interest = model_interest(a->balance, a->opened, parse_date(f[8]));
    const double moved = kind == 'D' ? static_cast<double>(a->balance) + amount
                                     : static_cast<double>(a->balance) - amount;
    a->balance = static_cast<float>(moved + interest);
    b.entries.push_back({n, f[5], parse_date(f[7]), kind, interest, amount, a->balance});
  } else if (op == "modify") {
    if (!f[4].empty()) a->name = f[4].substr(0, 29);
    if (!f[5].empty()) a->address = f[5].substr(0, 59);
  } else if (op == "close") {
    m.accounts.erase(m.accounts.begin() + (a - m.accounts.data()));
    std::erase_if(b.entries, [n](const Entry& e) { return e.account == n; });
  }
  return {static_cast<int>(Saved::done), n};
}

// What the counters left: the files of the folder, or the tables of the
// database as the files would hold them.
struct Stored {
  std::vector<AccountRecord> master;
  std::vector<LedgerEntry> ledger;
};

Stored stored_in_files(const Folder& folder) {
  return {testing::master_records(folder), testing::ledger_entries(folder)};
}

Stored stored_in(const FileImages& images) {
  Stored s;
  for (std::size_t at = 0; at + AccountRecord::size <= images.master.size();
       at += AccountRecord::size)
    s.master.push_back(decode_account(images.master.data() + at));
  for (std::size_t at = 0; at + LedgerEntry::size <= images.ledger.size(); at += LedgerEntry::size)
    s.ledger.push_back(decode_entry(images.ledger.data() + at));
  return s;
}

bool matches(const Book2& b, const Stored& stored) {
  const auto& master = stored.master;
  const auto& ledger = stored.ledger;
  if (master.size() != b.model.accounts.size() || ledger.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < master.size(); ++i) {
    const Account& a = b.model.accounts[i];
    if (master[i].account_no != a.number || master[i].name() != a.name ||
        master[i].address() != a.address || master[i].balance != a.balance)
      return false;
  }
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    const LedgerEntry& e = ledger[i];
    const Entry& x = b.entries[i];
    if (e.account_no != x.account || e.particular_text() != x.particular || e.day != x.date.day ||
        e.month != x.date.month || e.year != x.date.year || e.kind != x.kind ||
        e.interest != x.interest || e.amount != x.amount || e.balance != x.balance)
      return false;
  }
  return true;
}

bool no_findings(const std::vector<AuditFinding>& findings) {
  for (const AuditFinding& f : findings)
    std::fprintf(stderr, "FAIL: audit: record %llu: %s\n",
                 static_cast<unsigned long long>(f.record), f.text.c_str());
  return findings.empty();
}

// The audit trail, replayed from its first record, makes the files exactly.
bool trail_explains_the_files(const Folder& folder) {
  return no_findings(audit_folder_book(folder));
}

// The same of the database: the trail and the tables read in one snapshot.
bool trail_explains_the_database(const std::string& address) {
  BookImage images;
  std::string error;
  if (!read_trail_images(address, images, error)) {
    std::fprintf(stderr, "FAIL: the trail cannot be read: %s\n", error.c_str());
    return false;
  }
  const FileImages stock = images.stock.value_or(FileImages{});
  return no_findings(audit_book(images.lines, images.book.master, images.book.ledger, &stock));
}

// Replays the log in its order. A save whose counter was killed before it
// could say how it went may have been made or not: both are followed, and
// every save after it must have come out as that course of events says.
int replay_and_check(const Folder& folder, const std::optional<std::string>& database) {
  std::vector<std::string> lines;
  {
    std::FILE* in = std::fopen(log_name, "r");
    if (in == nullptr) {
      std::fprintf(stderr, "FAIL: no save was made\n");
      return 1;
    }
    char buf[4096];
    while (std::fgets(buf, sizeof buf, in)) {
      std::string l = buf;
      if (l.empty() || l.back() != '\n') break;  // torn by a kill: no save of it began
      l.pop_back();
      lines.push_back(l);
    }
    std::fclose(in);
  }
  std::vector<Book2> courses{Book2{}};
  // Stale: a withdrawal the balance no longer covered when it came to be saved.
  long saves = 0, unknown = 0, stale = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> asked = fields(lines[i]);
    if (asked.empty() || asked[0] != "I") continue;
    const bool told = i + 1 < lines.size() && lines[i + 1].rfind("O\t" + asked[1] + "\t", 0) == 0;
    std::vector<Book2> next;
    for (Book2& c : courses) {
      Book2 made = c;
      const auto [outcome, account] = apply(made, asked);
      if (told) {
        const std::vector<std::string> said = fields(lines[i + 1]);
        const int outcome_said = std::atoi(said[2].c_str());
        const int32_t account_said = static_cast<int32_t>(std::atol(said[3].c_str()));
        if (outcome_said != outcome || account_said != account) continue;
        next.push_back(outcome == static_cast<int>(Saved::done) ? made : c);
      } else {
        next.push_back(c);
        if (outcome == static_cast<int>(Saved::done)) next.push_back(made);
      }
    }
    if (told) {
      ++saves;
      const int outcome = std::atoi(fields(lines[i + 1])[2].c_str());
      if (outcome == static_cast<int>(Saved::balance_changed)) ++stale;
    } else {
      ++unknown;
    }
    courses = std::move(next);
    if (courses.empty()) {
      std::fprintf(stderr, "FAIL at log line %zu: no course of events explains it: %s\n", i + 1,
                   lines[i].c_str());
      return 1;
    }
  }
  Stored stored;
  if (database) {
    FileImages images;
    std::string error;
    if (!read_file_images(*database, images, error)) {
      std::fprintf(stderr, "FAIL: the database cannot be read: %s\n", error.c_str());
      return 1;
    }
    stored = stored_in(images);
  } else {
    stored = stored_in_files(folder);
  }
  for (const Book2& c : courses) {
    if (matches(c, stored)) {
      if (!(database ? trail_explains_the_database(*database) : trail_explains_the_files(folder)))
        return 1;
      std::printf(
          "several counters: passed, %ld saves (%ld stale withdrawals refused), %ld cut "
          "short by a kill\n",
          saves, stale, unknown);
      return 0;
    }
  }
  std::fprintf(stderr, "FAIL: the %s not the book the saves make (%zu courses)\n",
               database ? "database is" : "files are", courses.size());
  return 1;
}

// On a database every counter opens its own connection, after the fork:
// the parent holds none while counters start, so none is shared.
int several_counters(const Folder& folder, uint64_t seed, long steps, int counters, int kills,
                     const std::optional<std::string>& database) {
  std::mt19937_64 rng(seed);
  auto start = [&](uint64_t s) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      std::unique_ptr<Book> inner;
      if (database) {
        std::string error;
        inner = open_database_book(*database, error);
        if (!inner) {
          std::fprintf(stderr, "FAIL: a counter cannot open the database: %s\n", error.c_str());
          _exit(1);
        }
      } else {
        inner = std::make_unique<FolderBook>(folder);
      }
      RecordingBook recording(*inner);
      Session(s, 0, recording, folder).run_as_one_of_several(steps);
      _exit(0);
    }
    return pid;
  };
  std::vector<pid_t> running;
  for (int c = 0; c < counters; ++c) running.push_back(start(seed + static_cast<uint64_t>(c) + 1));
  for (int k = 0; k < kills; ++k) {
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(20000, 300000)(rng)));
    const std::size_t victim =
        std::uniform_int_distribution<std::size_t>(0, running.size() - 1)(rng);
    kill(running[victim], SIGKILL);
    waitpid(running[victim], nullptr, 0);
    running[victim] = start(seed + 1000 + static_cast<uint64_t>(k));
  }
  int failures = 0;
  for (pid_t pid : running) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  if (failures > 0) {
    std::fprintf(stderr, "FAIL: %d counters did not end well\n", failures);
    return 1;
  }
  // The next start puts right what a killed counter left in a folder; the
  // server has already rolled back what one left unfinished in a database.
  if (!database) {
    FolderBook book(folder);
    if (book.start() != FolderBook::Start::ready) {
      std::fprintf(stderr, "FAIL: the next start could not put the book right\n");
      return 1;
    }
  }
  return replay_and_check(folder, database);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = static_cast<uint64_t>(chr::steady_clock::now().time_since_epoch().count());
  long steps = 1000;
  int accounts = 0;
  int counters = 1;
  int kills = 0;
  bool on_database = false;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string flag = argv[i];
    if (flag == "--database") {
      on_database = true;
      continue;
    }
    if (i + 1 == argc) {
      understood = false;
      break;
    }
    const char* value = argv[++i];
    if (flag == "--seed")
      seed = std::strtoull(value, nullptr, 10);
    else if (flag == "--steps")
      steps = std::strtol(value, nullptr, 10);
    else if (flag == "--accounts")
      accounts = static_cast<int>(std::strtol(value, nullptr, 10));
    else if (flag == "--counters")
      counters = static_cast<int>(std::strtol(value, nullptr, 10));
    else if (flag == "--kills")
      kills = static_cast<int>(std::strtol(value, nullptr, 10));
    else
      understood = false;
  }
  // The database is checked only by replaying several counters' saves.
  if (!understood || (on_database && counters < 2)) {
    std::fprintf(stderr,
                 "usage: %s [--seed S] [--steps N] [--accounts K]"
                 " [--counters C [--kills K] [--database]]\n",
                 argv[0]);
    return 2;
  }
  std::printf("random session: seed %llu, %ld steps, %d generated accounts\n",
              static_cast<unsigned long long>(seed), steps, accounts);
  std::fflush(stdout);
  // The counters' log and its lock beside the book.
  kastero::testing::WorkingDir dir;
  const kastero::Folder folder = dir.folder();
  if (counters > 1) {
    std::printf("several counters: %d, each %ld steps, %d killed on the way, on %s\n", counters,
                steps, kills, on_database ? "a database" : "a folder");
    std::optional<std::string> database;
    if (on_database) {
      try {
        database = kastero::testing::PgServer::shared().fresh_book();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        return 1;
      }
    }
    return several_counters(folder, seed, steps, counters, kills, database);
  }
  kastero::FolderBook book(folder);
  Session session(seed, accounts, book, folder);
  session.run(steps);
  if (!trail_explains_the_files(folder)) return 1;
  std::printf("random session: passed, %ld saves\n", session.saves);
  return 0;
}
