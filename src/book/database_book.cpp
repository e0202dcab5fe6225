#include "book/database_book.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "book/database_rows.hpp"
#include "book/database_schema.hpp"
#include "book/pg_password.hpp"
#include "ledger/interest_rule.hpp"

namespace kastero {

namespace {

using namespace std::chrono_literals;

constexpr int32_t largest_account_number = std::numeric_limits<int32_t>::max();
// A save that lost a deadlock is tried again, whole, this many times.
constexpr int save_attempts = 5;
// Rows of one page read from the server: the screens wait for the operator
// between their pages, and no statement stays open meanwhile; a page is
// read whole in one round trip. The list of all accounts reads large ones,
// a statement of one account's entries smaller ones.
constexpr int64_t account_page_rows = 10000;
// After the first, the list reads stretches of this many of the order
// column (fewer accounts where some were closed), so many side by side.
constexpr int64_t account_stretch = 50000;
constexpr int side_readers = 2;
constexpr int64_t entry_page_rows = 1000;
// How long a question about a save is asked again at once, each connection
// lost under it, before the book's patience is asked.
constexpr auto settle_at_once = 2000ms;
constexpr auto settle_pause = 20ms;
// How often a book that waits for its server tries it again.
constexpr auto retry_every = 100ms;
// A statement or a connection under way is a wait for the operator only
// once it takes longer than one ever does on a working server: a key
// typed ahead meanwhile is for the next screen, not a giving up.
constexpr auto patient_after = 250ms;

constexpr auto find_account_sql = db::joined("SELECT ", db::account_columns,
                                             ", holder FROM public.accounts WHERE account_no = $1");
constexpr auto accounts_page_sql =
    db::joined("SELECT ord, ", db::account_columns,
               " FROM public.accounts WHERE ord > $1 ORDER BY ord LIMIT $2");
constexpr auto accounts_stretch_sql =
    db::joined("SELECT ord, ", db::account_columns,
               " FROM public.accounts WHERE ord > $1 AND ord <= $2 ORDER BY ord");
constexpr const char* last_account_sql =
    "SELECT account_no FROM public.accounts ORDER BY ord DESC LIMIT 1";
constexpr auto entries_page_sql = db::joined(
    "SELECT ord, ", db::entry_columns,
    " FROM public.ledger_entries WHERE account_no = $1 AND ord > $2 ORDER BY ord LIMIT $3");
constexpr const char* first_entry_date_sql =
    "SELECT entry_day, entry_month, entry_year FROM public.ledger_entries"
    " WHERE account_no = $1 ORDER BY ord LIMIT 1";

// Every save one call, in a transaction of its own: one round trip.
constexpr const char* open_sql =
    "SELECT outcome, account FROM kastero.open_account($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
constexpr const char* post_sql =
    "SELECT kastero.post($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11), NULL::integer";
constexpr const char* modify_sql =
    "SELECT kastero.change_name_address($1, $2, $3, $4, $5, $6, $7, $8, $9, $10), NULL::integer";
constexpr const char* close_sql =
    "SELECT kastero.close_account($1, $2, $3, $4, $5, $6, $7, $8), NULL::integer";
constexpr const char* settle_sql = "SELECT made, account FROM kastero.settle($1)";
constexpr const char* counter_check_sql = "SELECT kastero.counter_check()";
constexpr const char* who_sql = "SELECT session_user::text";

constexpr const char* waiting_for_server = "THE BOOK'S SERVER";
// A counter saves: of the servers its address names, it takes the one
// that takes writes, unless the address says otherwise.
constexpr const char* counter_target = "read-write";

bool is_race_lost(const std::string& sqlstate) {
  return sqlstate == "40001" || sqlstate == "40P01";  // serialization failure, deadlock
}

// A save's identity: random, so that no two counters' saves share one.
std::array<unsigned char, 16> new_save_id() {
  std::array<unsigned char, 16> id{};
  std::size_t got = 0;
  while (got < id.size()) {
    const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // No kernel randomness: the clock and the process still tell this
      // save from any other of this book's.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      const auto pid = static_cast<int64_t>(getpid());
      std::memcpy(id.data(), &now, sizeof now);
      std::memcpy(id.data() + 8, &pid, sizeof pid);
      break;
    }
  }
  return id;
}

Saved outcome_of(std::string_view word) {
  if (word == "done") return Saved::done;
  if (word == "closed") return Saved::account_closed;
  if (word == "balance") return Saved::balance_changed;
  if (word == "no_number") return Saved::no_number_left;
  if (word == "date") return Saved::date_changed;
  return Saved::failed;  // refused: a request no screen makes
}

// The interest due from the date of the account's first entry in the
// answer of first_entry_date_sql; 0 without entries, nothing for a failed
// read: it must not pass for an account without interest.
std::optional<float> interest_from_first_entry(const pg::Result& first, float balance, Date today) {
  if (!first.ok()) return std::nullopt;
  if (first.rows() == 0) return 0.0f;
  Date start;
  if (!first.int4(0, 0, start.day) || !first.int4(0, 1, start.month) ||
      !first.int4(0, 2, start.year))
    return std::nullopt;
  return interest_between(start, today, balance);
}

void add_date(pg::Params& p, Date d) {
  p.int4(d.day).int4(d.month).int4(d.year);
}

void add_holder(pg::Params& p, const std::optional<Holder>& holder) {
  if (holder)
    p.int8(static_cast<int64_t>(holder->mark));
  else
    p.null_int8();
}

}  // namespace

// One operation's wait for its server, from the operation's start: the
// patience is asked about ten times a second while a connection is made
// or an answer awaited, and before every new try; it is told once when
// the wait is over. Without a patience nothing is tried again, and a
// connection or a statement under way goes on as it always would.
class DatabaseBook::Wait {
 public:
  explicit Wait(Patience* patience) : patience_(patience) {}
  ~Wait() {
    if (asked_) patience_->waited();
  }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  bool going() { return patience_ == nullptr || (!given_up_ && waited() < patient_after) || ask(); }
  bool again() { return patience_ != nullptr && ask(); }
  pg::Going asking() {
    return [this] { return going(); };
  }
  // The patience said no: what is under way is left as it is.
  bool given_up() const { return given_up_; }

 private:
  std::chrono::milliseconds waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 began_);
  }
  bool ask() {
    if (given_up_) return false;
    asked_ = true;
    given_up_ = !patience_->keep_waiting(waiting_for_server, waited());
    return !given_up_;
  }

  Patience* patience_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  bool asked_ = false;
  bool given_up_ = false;
};

DatabaseBook::DatabaseBook(std::string address, Counter counter)
    : address_(std::move(address)), counter_(std::move(counter)) {}

bool DatabaseBook::connect(std::string& error) {
  Wait wait(patience());
  if (!ready(wait, &error)) return false;
  const pg::Result who = connection_.exec(who_sql);
  const std::string role = who.ok() && who.rows() == 1 ? std::string(who.field(0, 0)) : "";
  const pg::Result check = connection_.exec(counter_check_sql);
  if (!check.ok()) {
    // Only the counters' role may ask: any other may read, and no more.
    error = check.sqlstate() == "42501"
                ? "the role " + role + " may not save in this book (it is not in kastero_counter)"
                : db::one_line(without_password(connection_.error(), address_));
    connection_.close();
    return false;
  }
  if (!check.field(0, 0).empty()) {
    error = "the book is not saved to: " + std::string(check.field(0, 0));
    connection_.close();
    return false;
  }
  return true;
}

bool DatabaseBook::ready(Wait& wait, std::string* error) {
  if (connection_.is_open()) return true;
  std::string why;
  if (!connection_.open(address_, why, {.target = counter_target, .going = wait.asking()}) ||
      !db::known_book(connection_, why)) {
    connection_.close();
    if (error != nullptr) *error = db::one_line(without_password(why, address_));
    return false;
  }
  return true;
}

pg::Result DatabaseBook::query(const char* sql, const pg::Params& params) {
  settle_pending();
  (void)connection_.gone_meanwhile();
  bool reused = connection_.is_open();
  Wait wait(patience());
  for (;;) {
    if (ready(wait)) {
      pg::Result result = connection_.exec(sql, params, wait.asking());
      if (result.ok() || !connection_.lost() || wait.given_up()) return result;
      connection_.close();
      // The server dropped the connection since the last statement (it was
      // restarted, say): a read is simply asked again on a new one.
      if (std::exchange(reused, false)) continue;
    }
    if (!wait.again()) return pg::Result();
    std::this_thread::sleep_for(retry_every);
  }
}

// Asks the server whether the save is on record, connecting again while
// the patience lasts: done when made (with the number an opening was
// given), failed when not made (for certain: it can never be made after),
// or nothing when no server answered. Of the servers the address names, the one that takes
// writes is asked: after a failover, the promoted standby, which holds
// every save that was made.
std::optional<DatabaseBook::Answer> DatabaseBook::settle(const SaveId& save, Wait& wait) {
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (ready(wait)) {
      const pg::Result r =
          connection_.exec(settle_sql, pg::Params().bytes(save.data(), save.size()), wait.asking());
      if (r.ok() && r.rows() == 1 && r.field(0, 0).size() == 1) {
        if (r.field(0, 0)[0] == 0) return Answer{};
        Answer made{.outcome = Saved::done};
        (void)r.int4(0, 1, made.account);
        return made;
      }
      if (wait.given_up()) return std::nullopt;
      if (!connection_.lost()) return std::nullopt;  // the server refused to tell: not known
      connection_.close();
    }
    // Asked again at once for a while, a connection lost under the question
    // or not made: only a server that stays out of reach is waited for.
    if (std::chrono::steady_clock::now() - began < settle_at_once) {
      if (!wait.going()) return std::nullopt;
      std::this_thread::sleep_for(settle_pause);
      continue;
    }
    if (!wait.again()) return std::nullopt;
    std::this_thread::sleep_for(retry_every);
  }
}

void DatabaseBook::settle_pending() {
  if (!unfinished_) return;
  Wait wait(patience());
  const std::optional<Answer> known = settle(unfinished_->save, wait);
  if (!known) return;
  settled_ = known->outcome == Saved::done ? Settled::made : Settled::not_made;
  unfinished_.reset();
}

std::optional<Settled> DatabaseBook::settle_unfinished() {
  settle_pending();
  return std::exchange(settled_, std::nullopt);
}

// One save: its call, with its identity first. An answer the server gave
// is the outcome; an answer lost is asked for again by the identity, and
// only a server that stays out of reach, or an operator who gives the
// wait up, leaves it unfinished, to be settled at the next operation.
DatabaseBook::Answer DatabaseBook::save(const char* sql,
                                        const std::function<void(pg::Params&)>& arguments) {
  settle_pending();
  // The earlier save is still not known: this one would be sent to the
  // same unreachable server, and nothing of it is sent.
  if (unfinished_) return {};
  const SaveId id = new_save_id();
  Wait wait(patience());
  for (int attempt = 1;; ++attempt) {
    // A server that was restarted since the last statement is found so
    // before the save is sent, not by losing its answer.
    (void)connection_.gone_meanwhile();
    // Nothing sent: not made, for certain, if the wait is given up. A
    // server that comes back, or a standby promoted, while the patience
    // lasts takes it.
    while (!ready(wait)) {
      if (!wait.again()) return {};
      std::this_thread::sleep_for(retry_every);
    }
    pg::Params params;
    params.bytes(id.data(), id.size());
    arguments(params);
    const pg::Result r = connection_.exec(sql, params, wait.asking());
    if (r.ok() && r.rows() == 1) {
      Answer answer{.outcome = outcome_of(r.field(0, 0))};
      if (answer.outcome == Saved::done) (void)r.int4(0, 1, answer.account);
      return answer;
    }
    if (wait.given_up()) {
      // Sent, and its answer not waited for (a commit that waits for a
      // standby, say): it may yet be made.
      unfinished_ = Unfinished{id};
      return {.outcome = Saved::uncertain};
    }
    if (!connection_.lost()) {
      // The server answered with an error, and rolled the call back.
      if (!is_race_lost(r.sqlstate()) || attempt == save_attempts) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
      continue;
    }
    // No answer: made or not, only the server can say.
    connection_.close();
    const std::optional<Answer> known = settle(id, wait);
    if (!known) {
      unfinished_ = Unfinished{id};
      return {.outcome = Saved::uncertain};
    }
    // Made, or not made and now never to be.
    return *known;
  }
}

Lookup DatabaseBook::find_account(int32_t account, AccountRecord& into, Holder* holder) {
  const pg::Result row = query(find_account_sql.data(), pg::Params().int4(account));
  if (!row.ok()) return Lookup::unreadable;
  if (row.rows() == 0) return Lookup::absent;
  int64_t mark = 0;
  if (!db::read_account(row, 0, 0, into) || !row.int8(0, 5, mark)) return Lookup::unreadable;
  if (holder != nullptr) *holder = Holder{.mark = static_cast<uint64_t>(mark)};
  return Lookup::found;
}

NextNumber DatabaseBook::next_account_number() {
  const pg::Result last = query(last_account_sql, pg::Params());
  int32_t number = 0;
  if (!last.ok() || (last.rows() == 1 && !last.int4(0, 0, number))) return {};
  if (number == largest_account_number) return {.state = Numbering::exhausted};
  return {.state = Numbering::given, .number = number + 1};
}

std::optional<float> DatabaseBook::interest_due(int32_t account, float balance, Date today) {
  return interest_from_first_entry(query(first_entry_date_sql, pg::Params().int4(account)), balance,
                                   today);
}

// Pages through rows in their order: `page(after)` asks for the rows past
// `after`, each row its order and then the record from column 1. A page is
// read whole before the first visit: no statement is open while the
// operator reads the screen.
template <typename Record, typename Page, typename ReadRow>
bool DatabaseBook::page_through(int64_t page_rows, Page page, ReadRow read_row,
                                const std::function<void(const Record&)>& visit) {
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    std::vector<Record> records;
    bool whole = true;
    {
      const pg::Result rows = page(after);
      if (!rows.ok()) return false;
      records.resize(static_cast<std::size_t>(rows.rows()));
      for (int row = 0; row < rows.rows(); ++row) {
        if (!rows.int8(row, 0, after) ||
            !read_row(rows, row, 1, records[static_cast<std::size_t>(row)])) {
          records.resize(static_cast<std::size_t>(row));
          whole = false;
          break;
        }
      }
    }
    for (const Record& record : records) visit(record);
    if (!whole) return false;
    if (static_cast<int64_t>(records.size()) < page_rows) return true;
  }
}

bool DatabaseBook::each_entry(int32_t account,
                              const std::function<void(const LedgerEntry&)>& visit) {
  return page_through<LedgerEntry>(
      entry_page_rows,
      [&](int64_t after) {
        return query(entries_page_sql.data(),
                     pg::Params().int4(account).int8(after).int8(entry_page_rows));
      },
      db::read_entry, visit);
}

namespace {

// A page of the list as COPY sends it, its rows in binary: the order
// column, then the record's. Nothing when it could not be read whole.
struct AccountPage {
  std::vector<AccountRecord> records;
  int64_t last = 0;  // the order column of the last record
  bool read = false;
};

uint32_t be32(const char* p) {
  return uint32_t{static_cast<unsigned char>(p[0])} << 24 |
         uint32_t{static_cast<unsigned char>(p[1])} << 16 |
         uint32_t{static_cast<unsigned char>(p[2])} << 8 | static_cast<unsigned char>(p[3]);
}

// One row of COPY's binary form: six fields, each its length and bytes, of
// the widths the record's fields have.
bool read_copy_row(std::string_view row, int64_t& ord, AccountRecord& into) {
  const auto field = [&](std::size_t width, char* out) {
    if (row.size() < 4 + width || be32(row.data()) != width) return false;
    std::memcpy(out, row.data() + 4, width);
    row.remove_prefix(4 + width);
    return true;
  };
  if (row.size() < 2 || row[0] != 0 || row[1] != 6) return false;
  row.remove_prefix(2);
  char ord_bytes[8], number[4], balance[4];
  if (!field(8, ord_bytes) || !field(4, number) ||
      !field(AccountRecord::name_width, into.holder_name) ||
      !field(AccountRecord::address_width, into.holder_address) ||
      !field(sizeof into.alignment, reinterpret_cast<char*>(into.alignment)) ||
      !field(4, balance) || !row.empty())
    return false;
  ord = static_cast<int64_t>(uint64_t{be32(ord_bytes)} << 32 | be32(ord_bytes + 4));
  into.account_no = static_cast<int32_t>(be32(number));
  const uint32_t bits = be32(balance);
  std::memcpy(&into.balance, &bits, sizeof bits);
  return true;
}

// The accounts whose order column is past `after` and at most `through`,
// in their order.
AccountPage copy_account_page(pg::Connection& c, int64_t after, int64_t through) {
  // Whole numbers of the program's own in the text, as COPY takes no
  // parameters.
  const std::string sql = std::string("COPY (SELECT ord, ") + db::account_columns +
                          " FROM public.accounts WHERE ord > " + std::to_string(after) +
                          " AND ord <= " + std::to_string(through) +
                          " ORDER BY ord) TO STDOUT (FORMAT binary)";
  AccountPage page;
  constexpr std::size_t header = 19;  // signature, flags, extension length
  bool first = true, whole = true, ended = false;
  const bool copied = c.copy_out(sql.c_str(), [&](std::string_view message) {
    if (first) {
      if (message.size() < header) {
        whole = false;
        return;
      }
      message.remove_prefix(header);
      first = false;
    }
    if (message.size() == 2 && message[0] == '\xff' && message[1] == '\xff') {
      ended = true;
      return;
    }
    AccountRecord r;
    if (whole && !ended && read_copy_row(message, page.last, r))
      page.records.push_back(r);
    else if (!message.empty())
      whole = false;
  });
  page.read = copied && whole && (ended || first);
  return page;
}

}  // namespace

// The list reads its first page as every read is, then the rest in
// stretches of the order column, each read whole on a connection of the
// list's own: two stretches ahead are read side by side while the
// operator reads the one before, so what the server takes to send them is
// spent meanwhile. No statement stays open while the operator reads. A
// stretch a side connection could not read is read again as every read
// is; the list goes on until a stretch past the last record on file finds
// none.
bool DatabaseBook::each_account(const std::function<void(const AccountRecord&)>& visit) {
  const auto page_of = [&](const pg::Result& rows, AccountPage& into) {
    for (int row = 0; row < rows.rows(); ++row) {
      AccountRecord r;
      if (!rows.int8(row, 0, into.last) || !db::read_account(rows, row, 1, r)) return false;
      into.records.push_back(r);
    }
    return true;
  };
  AccountPage page;
  {
    const pg::Result rows =
        query(accounts_page_sql.data(),
              pg::Params().int8(std::numeric_limits<int64_t>::min()).int8(account_page_rows));
    if (!rows.ok()) return false;
    const bool whole = page_of(rows, page);
    for (const AccountRecord& r : page.records) visit(r);
    if (!whole) return false;
    if (static_cast<int64_t>(page.records.size()) < account_page_rows) return true;
  }
  int64_t after = page.last;
  const auto last_on_file = [&]() -> std::optional<int64_t> {
    const pg::Result last = query("SELECT max(ord) FROM public.accounts", pg::Params());
    int64_t ord = 0;
    if (!last.ok() || last.rows() != 1) return std::nullopt;
    return last.int8(0, 0, ord) ? ord : after;
  };
  std::optional<int64_t> last = last_on_file();
  if (!last) return false;
  // A stretch's reading, on side connection `slot`.
  const auto read = [this](int slot, int64_t from, int64_t through) {
    pg::Connection& c = side_[slot];
    AccountPage got;
    if (!c.is_open()) {
      std::string why;
      if (!c.open(address_, why, {.target = counter_target, .going = {}}) ||
          !db::known_book(c, why)) {
        c.close();
        return got;
      }
    }
    got = copy_account_page(c, from, through);
    if (!got.read) c.close();
    return got;
  };
  struct Ahead {
    int64_t from, through;
    std::future<AccountPage> page;
  };
  std::deque<Ahead> ahead;
  int64_t next_from = after;
  const auto start_reading = [&](int slot) {
    const int64_t through = next_from > std::numeric_limits<int64_t>::max() - account_stretch
                                ? std::numeric_limits<int64_t>::max()
                                : next_from + account_stretch;
    ahead.push_back(
        {next_from, through, std::async(std::launch::async, read, slot, next_from, through)});
    next_from = through;
  };
  int slot = 0;
  for (int i = 0; i < side_readers && next_from < *last; ++i) start_reading(slot++ % side_readers);
  while (!ahead.empty()) {
    Ahead stretch = std::move(ahead.front());
    ahead.pop_front();
    AccountPage got = stretch.page.get();
    if (next_from < *last) start_reading(slot++ % side_readers);
    if (!got.read) {
      // Read as every read is: waiting for a server while the patience lasts.
      for (Ahead& pending : ahead) (void)pending.page.get();
      ahead.clear();
      got = AccountPage{};
      const pg::Result rows =
          query(accounts_stretch_sql.data(), pg::Params().int8(stretch.from).int8(stretch.through));
      if (!rows.ok()) return false;
      const bool whole = page_of(rows, got);
      for (const AccountRecord& r : got.records) visit(r);
      if (!whole) return false;
      next_from = stretch.through;
    } else {
      for (const AccountRecord& r : got.records) visit(r);
    }
    if (ahead.empty() && next_from >= *last) {
      // Accounts opened since the list began come last.
      last = last_on_file();
      if (!last) return false;
      if (next_from < *last) start_reading(slot++ % side_readers);
    } else if (ahead.empty()) {
      start_reading(slot++ % side_readers);
    }
  }
  return true;
}

Opened DatabaseBook::open_account(const Opening& o) {
  const Answer answer = save(open_sql, [&](pg::Params& p) {
    p.bytes(o.name.data(), o.name.size())
        .bytes(o.address.data(), o.address.size())
        .bytes(o.verifier.data(), o.verifier.size())
        .float4(o.deposit);
    add_date(p, o.date);
    p.text(counter_.terminal).text(counter_.host);
  });
  return {.outcome = answer.outcome, .account = answer.account};
}

Saved DatabaseBook::post(const Posting& posting) {
  return save(
             post_sql,
             [&](pg::Params& p) {
               p.int4(posting.account);
               add_holder(p, posting.holder);
               p.text(std::string(1, posting.kind)).text(posting.particular).float4(posting.amount);
               add_date(p, posting.date);
               p.text(counter_.terminal).text(counter_.host);
             })
      .outcome;
}

Saved DatabaseBook::change_name_address(int32_t account, std::string_view name,
                                        std::string_view address, Date date,
                                        std::optional<Holder> holder) {
  return save(modify_sql,
              [&](pg::Params& p) {
                p.int4(account);
                add_holder(p, holder);
                p.bytes(name.data(), name.size()).bytes(address.data(), address.size());
                add_date(p, date);
                p.text(counter_.terminal).text(counter_.host);
              })
      .outcome;
}

Saved DatabaseBook::close_account(int32_t account, Date date, std::optional<Holder> holder) {
  return save(close_sql,
              [&](pg::Params& p) {
                p.int4(account);
                add_holder(p, holder);
                add_date(p, date);
                p.text(counter_.terminal).text(counter_.host);
              })
      .outcome;
}

std::unique_ptr<DatabaseBook> open_database_book(const std::string& address, std::string& error) {
  // The address is not repeated: it may carry a password.
  if (!address.starts_with("postgresql://") && !address.starts_with("postgres://")) {
    error = "the address of the book does not begin with postgresql://";
    return nullptr;
  }
  auto book = std::make_unique<DatabaseBook>(address, this_counter());
  if (!book->connect(error)) return nullptr;
  return book;
}

}  // namespace kastero
