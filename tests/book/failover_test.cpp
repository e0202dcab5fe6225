// The book on a primary and its synchronous standby, both of the test's
// own: counters of every kind of save on an address that names both, the
// primary stopped at random moments and the standby promoted as an
// operator would; the standby lost while the primary runs; a stale primary
// started again; the back office's reports off the standby.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "book/audit_check.hpp"
#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/save_rules.hpp"
#include "messages/program_run.hpp"
#include "support/pg_pair.hpp"
#include "support/temp_dir.hpp"
#include "text/today.hpp"

namespace kastero {
namespace {

using namespace std::chrono_literals;
using testing::PgPair;

constexpr Date new_year_1997{.day = 1, .month = 1, .year = 1997};

PgPair& pair() {
  static PgPair shared;
  return shared;
}

// Polls every 10 ms until the condition holds; false when it does not
// within `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// An operator at a counter, who waits as long as a failover takes (or
// gives up when told to) and is told of every wait.
class Operator final : public Patience {
 public:
  bool keep_waiting(std::string_view what, std::chrono::milliseconds waited) override {
    const std::lock_guard lock(mutex_);
    if (asks_++ == 0) first_ask_ = waited;
    what_ = what;
    longest_ = std::max(longest_, waited);
    return waited < 120s && !give_up_;
  }
  void waited() override { ++waits_; }

  void give_up(bool yes) { give_up_ = yes; }
  long asks() const {
    const std::lock_guard lock(mutex_);
    return asks_;
  }
  long waits() const { return waits_; }
  std::chrono::milliseconds longest() const {
    const std::lock_guard lock(mutex_);
    return longest_;
  }
  std::chrono::milliseconds first_ask() const {
    const std::lock_guard lock(mutex_);
    return first_ask_;
  }
  std::string what() const {
    const std::lock_guard lock(mutex_);
    return what_;
  }

 private:
  mutable std::mutex mutex_;
  long asks_ = 0;
  std::chrono::milliseconds first_ask_{0}, longest_{0};
  std::string what_;
  std::atomic<long> waits_{0};
  std::atomic<bool> give_up_{false};
};

// An account as the counter that opened it was told: every save told
// done, none told not saved.
struct Held {
  int32_t number = 0;
  std::string name, address;
  float balance = 0;
  std::vector<std::pair<char, float>> entries;
};

// A counter with a book of its own, saving in a stream: openings,
// deposits, withdrawals, changes of name and closings of its own
// accounts, each on the holder it read, as its screens would. What it is
// told goes into its accounts; anything it reads that parts from them is a
// problem.
class Teller {
 public:
  Teller(int index, const std::string& address)
      : index_(index), book_(address), random_(static_cast<unsigned>(7919 * index + 20261226)) {
    book_.set_patience(&patience_);
  }

  void run(const std::atomic<bool>& stop) {
    while (!stop) {
      step();
      std::this_thread::sleep_for(1ms);  // the next customer
    }
  }

  const std::vector<Held>& accounts() const { return accounts_; }
  const std::vector<std::string>& problems() const { return problems_; }
  long done() const { return done_; }
  long not_saved() const { return not_saved_; }
  long uncertain() const { return uncertain_; }
  const Operator& patience() const { return patience_; }

 private:
  std::string tag(char what) {
    char text[26];
    std::snprintf(text, sizeof text, "C%d %c%06d", index_, what, ++serial_);
    return text;
  }
  void problem(const std::string& what) {
    if (problems_.size() < 20)
      problems_.push_back("counter " + std::to_string(index_) + ": " + what);
  }

  // Done or not, for certain: an answer left uncertain is settled first.
  bool made(Saved outcome, const char* what) {
    if (outcome == Saved::uncertain) {
      ++uncertain_;
      std::optional<Settled> settled;
      while (!(settled = book_.settle_unfinished())) std::this_thread::sleep_for(100ms);
      outcome = *settled == Settled::made ? Saved::done : Saved::failed;
    }
    if (outcome == Saved::done) {
      ++done_;
      return true;
    }
    if (outcome != Saved::failed)
      problem(std::string(what) + " told " + std::to_string(int(outcome)));
    ++not_saved_;
    return false;
  }

  void open() {
    const Opening o{.name = tag('N'),
                    .address = "ROAD " + std::to_string(serial_),
                    .verifier = "V",
                    .deposit = static_cast<float>(500 + random_() % 500),
                    .date = new_year_1997};
    const Opened opened = book_.open_account(o);
    if (opened.outcome == Saved::uncertain) {
      problem("an opening left uncertain: its number is not known");
      (void)made(opened.outcome, "an opening");
      return;
    }
    if (made(opened.outcome, "an opening"))
      accounts_.push_back({.number = opened.account,
                           .name = o.name,
                           .address = o.address,
                           .balance = o.deposit,
                           .entries = {{'D', o.deposit}}});
  }

  void step() {
    const double p = std::uniform_real_distribution<double>(0, 1)(random_);
    if (accounts_.size() < 2 || p < 0.12) return open();
    const std::size_t at = random_() % accounts_.size();
    Held& held = accounts_[at];
    AccountRecord record;
    Holder holder;
    const Lookup found = book_.find_account(held.number, record, &holder);
    if (found != Lookup::found) {
      if (found == Lookup::absent) problem("account " + std::to_string(held.number) + " gone");
      return;
    }
    if (record.balance != held.balance || record.name() != held.name)
      problem("account " + std::to_string(held.number) + " reads " + record.name() + " " +
              std::to_string(record.balance) + " where it was told " + held.name + " " +
              std::to_string(held.balance));
    const auto post = [&](char kind, float amount) {
      const Posting posting{.account = held.number,
                            .holder = holder,
                            .kind = kind,
                            .particular = "CASH",
                            .amount = amount,
                            .date = new_year_1997,
                            .interest_date = new_year_1997};
      if (!made(book_.post(posting), "a transaction")) return;
      held.balance = balance_after(held.balance, kind, amount, 0);
      held.entries.emplace_back(kind, amount);
    };
    if (p < 0.55 || held.balance < 2) {
      post('D', static_cast<float>(1 + random_() % 500));
    } else if (p < 0.75) {
      post('W', static_cast<float>(
                    1 + random_() % static_cast<unsigned>(std::min(held.balance - 1, 300.0f))));
    } else if (p < 0.88 || accounts_.size() < 3) {
      const std::string name = tag('M');
      if (made(book_.change_name_address(held.number, name, "", today(), holder),
               "a change of name"))
        held.name = name;
    } else if (made(book_.close_account(held.number, today(), holder), "a closing")) {
      accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  int index_;
  Operator patience_;
  DatabaseBook book_;
  std::mt19937 random_;
  int serial_ = 0;
  std::vector<Held> accounts_;
  std::vector<std::string> problems_;
  std::atomic<long> done_{0};
  long not_saved_ = 0, uncertain_ = 0;
};

// The trail's last sealed record on a machine: its number and its line,
// which carries its hash and so vouches for every record before it.
struct TrailPoint {
  std::string record, line;
};

TrailPoint trail_point(PgPair::Machine m, const std::string& database) {
  const std::string both = pair().sql(
      m, "SELECT record::text || ' ' || line FROM audit_trail ORDER BY record DESC LIMIT 1", {},
      database);
  const std::size_t space = both.find(' ');
  if (space == std::string::npos) return {};
  return {both.substr(0, space), both.substr(space + 1)};
}

// The counters at work, each in a thread of its own, until the end (or a
// failed assertion) stops them.
class Stream {
 public:
  explicit Stream(std::vector<std::unique_ptr<Teller>>& tellers) {
    for (auto& teller : tellers) threads_.emplace_back([this, t = teller.get()] { t->run(stop_); });
  }
  ~Stream() { end(); }
  void end() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Every account on file is one its counter was told of, as it was told,
// with every entry it was told of, and no other.
void expect_book_as_told(const std::string& address,
                         const std::vector<std::unique_ptr<Teller>>& tellers) {
  DatabaseBook reader(address);
  std::string error;
  ASSERT_TRUE(reader.connect(error)) << error;
  std::map<int32_t, AccountRecord> on_file;
  ASSERT_TRUE(reader.each_account([&](const AccountRecord& r) { on_file[r.account_no] = r; }));
  std::size_t told = 0;
  for (const auto& teller : tellers) {
    for (const Held& held : teller->accounts()) {
      ++told;
      SCOPED_TRACE("account " + std::to_string(held.number) + " of " + held.name);
      const auto found = on_file.find(held.number);
      ASSERT_NE(found, on_file.end()) << "a save told done is not on file";
      EXPECT_EQ(found->second.name(), held.name);
      EXPECT_EQ(found->second.address(), held.address);
      EXPECT_EQ(found->second.balance, held.balance);
      std::vector<std::pair<char, float>> entries;
      ASSERT_TRUE(reader.each_entry(
          held.number, [&](const LedgerEntry& e) { entries.emplace_back(e.kind, e.amount); }));
      EXPECT_EQ(entries, held.entries);
    }
  }
  EXPECT_EQ(on_file.size(), told) << "accounts on file that no counter was told were opened";
}

// The trail is whole (every record numbered, chained and hashed in turn)
// and explains the book, as the audit holds it: each account as on file,
// each account's entries as on file in their order, every record's sums
// the rule's. Records still waiting are sealed first, as the book's owner
// seals them before a digest, so that the trail ends where its head says.
void expect_trail_explains_book(PgPair::Machine m, const std::string& database,
                                const std::string& address) {
  pair().sql(m, "SELECT kastero.seal()", {}, database);
  BookImage trail;
  std::string error;
  ASSERT_TRUE(read_trail_images(address, trail, error)) << error;
  ASSERT_FALSE(trail.lines.empty());
  for (const AuditFinding& f : audit(trail))
    ADD_FAILURE() << (f.record > 0 ? "record " + std::to_string(f.record) + ": " : "") << f.text;
}

// Four counters save all the while. Twenty times, at a random moment of
// their stream, the primary is stopped as a machine that goes down would
// leave it, and the standby promoted; the old primary comes back as the
// new one's standby (rewound, or every fifth time made again from a base
// backup). Each counter goes on by itself with the new primary: every save
// it was told done is on file and none it was told not saved; no answer is
// left uncertain; the trail audits whole, its record read before each stop
// is the same record, hash and all, after it, and the digest taken before
// each stop holds on the new primary.
TEST(Failover, NothingToldDoneIsLostWhenThePrimaryStopsAtRandomMoments) {
  const std::string database = pair().fresh_book();
  const std::string address = pair().address(database);
  std::vector<std::unique_ptr<Teller>> tellers;
  for (int i = 1; i <= 4; ++i) tellers.push_back(std::make_unique<Teller>(i, address));
  Stream stream(tellers);

  std::mt19937 random(1997);
  constexpr int rounds = 20;
  std::vector<long> done_at_promotion(tellers.size(), 0);
  for (int round = 1; round <= rounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every counter has gone on since the last promotion.
    for (std::size_t i = 0; i < tellers.size(); ++i)
      ASSERT_TRUE(eventually([&] { return tellers[i]->done() > done_at_promotion[i]; }))
          << "counter " << i + 1 << " made no save since the last promotion";
    // From a millisecond to half a second into the stream, evenly on a
    // log scale: a save's work, its commit, its wait for the standby and
    // its answer each get their share.
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<long>(std::pow(10.0, std::uniform_real_distribution<double>(3, 5.7)(random)))));
    const PgPair::Machine lost = pair().primary();
    const TrailPoint before = trail_point(lost, database);
    // The digest a manager would copy onto the till sheet just now.
    const testing::ProgramRun digest =
        testing::run_program(testing::files_program, {"digest", address});
    ASSERT_EQ(digest.status, 0) << digest.err;
    pair().stop(lost);
    pair().promote();
    for (std::size_t i = 0; i < tellers.size(); ++i) done_at_promotion[i] = tellers[i]->done();
    pair().rejoin(lost, round % 5 == 0 ? PgPair::Rejoin::base_backup : PgPair::Rejoin::rewind);
    const std::string record_then =
        pair().sql(pair().primary(), "SELECT line FROM audit_trail WHERE record = $1",
                   {before.record}, database);
    EXPECT_EQ(record_then, before.line) << "record " << before.record;
    const std::string line = digest.out.substr(0, digest.out.find('\n'));
    const testing::ProgramRun held =
        testing::run_program(testing::files_program, {"audit", address, "--digest", line});
    EXPECT_EQ(held.status, 0) << "round " << round << ", digest " << line << ": " << held.out
                              << held.err;
  }
  stream.end();

  long done = 0, not_saved = 0;
  for (const auto& teller : tellers) {
    for (const std::string& p : teller->problems()) ADD_FAILURE() << p;
    EXPECT_EQ(teller->uncertain(), 0) << "the counters waited; none should have been left unsure";
    EXPECT_GT(teller->patience().asks(), 0) << "a counter never waited for its server";
    done += teller->done();
    not_saved += teller->not_saved();
  }
  std::printf("%ld saves told done, %ld told not saved, over %d failovers\n", done, not_saved,
              rounds);
  expect_book_as_told(address, tellers);
  expect_trail_explains_book(pair().primary(), database, address);
}

// A counter of one operator and one account, its saves made one by one.
struct OneCounter {
  explicit OneCounter(const std::string& address) : book(address) {
    book.set_patience(&patience);
    std::string error;
    EXPECT_TRUE(book.connect(error)) << error;
  }
  // Patience of its own for every save, so that each save's waits are
  // told afresh.
  Operator& next_operator() {
    operators.push_back(std::make_unique<Operator>());
    book.set_patience(operators.back().get());
    return *operators.back();
  }
  Saved deposit(float amount) {
    return book.post({.account = 1,
                      .kind = 'D',
                      .particular = "CASH",
                      .amount = amount,
                      .date = new_year_1997,
                      .interest_date = new_year_1997});
  }

  Operator patience;
  std::vector<std::unique_ptr<Operator>> operators;
  DatabaseBook book;
};

// A save in a thread of its own, that the test waits on while it lets
// the server go on or not.
class SaveUnderWay {
 public:
  explicit SaveUnderWay(std::function<Saved()> save)
      : thread_([this, save = std::move(save)] {
          outcome_ = save();
          over_ = true;
        }) {}
  ~SaveUnderWay() {
    if (thread_.joinable()) thread_.join();
  }
  bool over() const { return over_; }
  Saved outcome() {
    thread_.join();
    return outcome_;
  }

 private:
  std::atomic<Saved> outcome_{Saved::failed};
  std::atomic<bool> over_{false};
  std::thread thread_;
};

std::string entries_of_amount(PgPair::Machine m, const std::string& database, float amount) {
  return pair().sql(m, "SELECT count(*) FROM ledger_entries WHERE amount = $1",
                    {std::to_string(amount)}, database);
}

// The standby goes away while the primary runs. A save waits for it (its
// commit waits for the standby to hold it), is told as waiting, and goes
// on by itself when the standby is back, or when the server's operator
// turns synchronous off. An operator who gives the wait up is told the
// save is not finished, and at the next operation, once the standby is
// back, that it was made.
TEST(Failover, ASaveWaitsForALostStandbyAndGoesOnWhenItIsBack) {
  const std::string database = pair().fresh_book();
  OneCounter counter(pair().address(database));
  ASSERT_EQ(counter.book
                .open_account({.name = "ASHA",
                               .address = "ROAD",
                               .verifier = "V",
                               .deposit = 500,
                               .date = new_year_1997})
                .outcome,
            Saved::done);
  const struct {
    const char* what;
    std::function<void()> let_go;
  } ways[] = {
      {"the standby back", [] { pair().start(pair().standby()); }},
      {"synchronous turned off",
       [] {
         pair().set_synchronous(false);
         pair().start(pair().standby());
         pair().set_synchronous(true);
       }},
  };
  float amount = 100;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    amount += 1;
    pair().stop(pair().standby());
    Operator& told = counter.next_operator();
    SaveUnderWay save([&] { return counter.deposit(amount); });
    ASSERT_TRUE(eventually([&] { return told.longest() >= 1500ms; }))
        << "the save was never told as waiting";
    EXPECT_FALSE(save.over()) << "a save told done while the standby was gone";
    EXPECT_LT(told.first_ask(), 1000ms) << "told of the wait only after a second";
    EXPECT_EQ(told.what(), "THE BOOK'S SERVER");
    way.let_go();
    EXPECT_EQ(save.outcome(), Saved::done);
    EXPECT_EQ(told.waits(), 1) << "the wait's end is told once";
    EXPECT_EQ(entries_of_amount(pair().primary(), database, amount), "1");
  }

  // Given up: not finished, and made once the standby is back.
  pair().stop(pair().standby());
  Operator& told = counter.next_operator();
  amount += 1;
  SaveUnderWay save([&] { return counter.deposit(amount); });
  ASSERT_TRUE(eventually([&] { return told.longest() >= 1000ms; }));
  told.give_up(true);
  EXPECT_EQ(save.outcome(), Saved::uncertain);
  pair().start(pair().standby());
  (void)counter.next_operator();
  EXPECT_EQ(counter.book.settle_unfinished(), Settled::made);
  EXPECT_EQ(entries_of_amount(pair().primary(), database, amount), "1");
  pair().set_synchronous(true);
  EXPECT_EQ(counter.deposit(amount + 1), Saved::done);
}

// After a failover the old primary is started again. Brought back as the
// README says, standby.signal first, it is a standby: no counter connects
// to it, though the address lists it first, and every save goes to the
// new primary. Started as a primary by mistake, it takes no save either:
// its commits wait for the standby it had, which follows it no more; a
// counter that reaches it is told it waits, and, that server stopped,
// that its save was not made; rewound, the old primary holds it no more.
TEST(Failover, AStalePrimaryStartedAgainNeverTakesACountersSave) {
  const std::string database = pair().fresh_book();
  for (const bool as_told : {true, false}) {
    SCOPED_TRACE(as_told ? "started as a standby" : "started as a primary by mistake");
    const PgPair::Machine stale = pair().primary();
    OneCounter counter(pair().address(database, stale));
    const float amount = as_told ? 200 : 300;
    if (as_told) {
      ASSERT_EQ(counter.book
                    .open_account({.name = "ASHA",
                                   .address = "ROAD",
                                   .verifier = "V",
                                   .deposit = 500,
                                   .date = new_year_1997})
                    .outcome,
                Saved::done);
    }
    pair().stop(stale);
    pair().promote();
    if (as_told) pair().put_standby_signal(stale);
    pair().start(stale);
    Operator& told = counter.next_operator();
    if (as_told) {
      EXPECT_EQ(pair().sql(stale, "SELECT pg_catalog.pg_is_in_recovery()::text"), "true");
      EXPECT_EQ(counter.deposit(amount), Saved::done);
      OneCounter another(pair().address(database, stale));
      EXPECT_EQ(another.deposit(amount), Saved::done);
      EXPECT_EQ(entries_of_amount(pair().primary(), database, amount), "2");
    } else {
      SaveUnderWay save([&] { return counter.deposit(amount); });
      ASSERT_TRUE(eventually([&] { return told.longest() >= 1000ms; }));
      told.give_up(true);
      EXPECT_EQ(save.outcome(), Saved::uncertain);
      // The README's word: a stale primary is stopped at once.
      pair().stop(stale);
      (void)counter.next_operator();
      EXPECT_EQ(counter.book.settle_unfinished(), Settled::not_made);
      EXPECT_EQ(entries_of_amount(pair().primary(), database, amount), "0");
      // And the counter goes on with the new primary.
      EXPECT_EQ(counter.deposit(amount + 1), Saved::done);
    }
    // Come back as a standby, it may have taken the new primary's end of
    // the old history over its own, which pg_rewind then cannot read: it
    // is made again.
    if (pair().running(stale)) pair().stop(stale, "fast");
    pair().rejoin(stale, as_told ? PgPair::Rejoin::base_backup : PgPair::Rejoin::rewind);
    EXPECT_EQ(entries_of_amount(stale, database, amount), as_told ? "2" : "0");
  }
}

// The back office reads a hot standby and needs no primary: every report,
// a backup and a copy from the standby tell what they tell off the
// primary, through the standby's own address and through one that names
// both and prefers a standby, with the primary stopped.
TEST(ReportsOffTheStandby, TellWhatThePrimaryTellsWithThePrimaryStopped) {
  const std::string database = pair().fresh_book();
  {
    OneCounter counter(pair().address(database));
    for (const char* name : {"ASHA", "BIMAL", "CHITRA"})
      ASSERT_EQ(counter.book
                    .open_account({.name = name,
                                   .address = "ROAD",
                                   .verifier = "V",
                                   .deposit = 700,
                                   .date = new_year_1997})
                    .outcome,
                Saved::done);
    ASSERT_EQ(counter.deposit(150), Saved::done);
    ASSERT_EQ(counter.book.post({.account = 2,
                                 .kind = 'W',
                                 .particular = "CHEQUE",
                                 .amount = 80,
                                 .date = new_year_1997,
                                 .interest_date = new_year_1997}),
              Saved::done);
    ASSERT_EQ(counter.book.change_name_address(2, "BIMAL RAO", "HILL", today()), Saved::done);
    ASSERT_EQ(counter.book.close_account(3, today()), Saved::done);
  }
  pair().wait_for_standby();
  const PgPair::Machine primary = pair().primary(), standby = pair().standby();

  testing::WorkingDir folder;
  const auto reports = [&](const std::string& book, const std::string& tag) {
    std::vector<std::pair<std::string, testing::ProgramRun>> told;
    const std::vector<std::vector<std::string>> commands = {
        {"check", book},
        {"accounts", book, "--format", "csv"},
        {"statement", "1", book, "--format", "csv"},
        {"day", "1/1/1997", book, "--by-operator"},
        {"history", book, "--format", "csv"},
        {"audit", book},
        {"backup", "backup-" + tag, book},
        {"copy", book, "copy-" + tag},
        {"digest", book},
    };
    // What the runs tell, less the names they were given.
    const auto as_given = [&](std::string text) {
      for (const std::string& name : {book, "backup-" + tag, "copy-" + tag}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
          text.replace(at, name.size(), "NAME");
      }
      return text;
    };
    for (const auto& args : commands) {
      testing::ProgramRun run = testing::run_program(testing::files_program, args);
      EXPECT_EQ(run.status, 0) << tag << " " << args.front() << ": " << run.err;
      run.out = as_given(run.out);
      run.err = as_given(run.err);
      told.emplace_back(args.front(), run);
    }
    for (const char* made : {"backup-", "copy-"})
      for (const char* file : {"INITIAL.DAT", "KASTERO.DAT", "KASTERO.LOG"}) {
        const testing::Bytes bytes = testing::read_bytes(made + tag + "/" + file);
        told.emplace_back(
            made + std::string(file),
            testing::ProgramRun{
                .status = 0, .out = std::string(bytes.begin(), bytes.end()), .err = ""});
      }
    return told;
  };
  const auto off_the_primary = reports(pair().address_of(primary, database), "primary");
  ASSERT_NE(off_the_primary[1].second.out.find("BIMAL RAO"), std::string::npos)
      << off_the_primary[1].second.out;
  pair().stop(primary, "fast");
  for (const auto& [tag, book] :
       {std::pair<std::string, std::string>{"standby", pair().address_of(standby, database)},
        {"either", pair().address(database, primary, "prefer-standby")}}) {
    SCOPED_TRACE(tag);
    const auto off_the_standby = reports(book, tag);
    ASSERT_EQ(off_the_standby.size(), off_the_primary.size());
    for (std::size_t i = 0; i < off_the_primary.size(); ++i) {
      EXPECT_EQ(off_the_standby[i].second.out, off_the_primary[i].second.out)
          << off_the_primary[i].first;
      EXPECT_EQ(off_the_standby[i].second.err, off_the_primary[i].second.err)
          << off_the_primary[i].first;
    }
  }
  pair().start(primary);
  pair().set_synchronous(true);
}

}  // namespace
}  // namespace kastero
