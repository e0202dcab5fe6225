// The same random session on a folder book and on a database book at once:
// openings, deposits and withdrawals of amounts that reach every corner of
// the float (fractions of many bits, balances near the largest float,
// interest over years of periods), changes of name and address, closings
// and numbers given again, with the date moving on. The database forms
// every balance and interest in the server's own code: after every save
// both books must have given the same answer and hold the same records and
// entries, byte for byte, and at the end the same trail records but for
// the time and the operator, which the server says itself.
//
//   both_books_session [--seed S] [--steps N]

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/database_book.hpp"
#include "book/folder_book.hpp"
#include "book/folder_trail.hpp"
#include "support/pg_server.hpp"
#include "support/sql_client.hpp"
#include "support/temp_dir.hpp"
#include "text/today.hpp"

namespace {

using namespace kastero;

struct Failure : std::exception {
  explicit Failure(std::string w) : what_(std::move(w)) {}
  const char* what() const noexcept override { return what_.c_str(); }
  std::string what_;
};

std::string bytes_of(const AccountRecord& r) {
  unsigned char b[AccountRecord::size];
  encode(r, b);
  return kastero::testing::hex(b, sizeof b);
}
std::string bytes_of(const LedgerEntry& e) {
  unsigned char b[LedgerEntry::size];
  encode(e, b);
  return kastero::testing::hex(b, sizeof b);
}

// The book as its records and entries, in order, as the files hold them.
std::vector<std::string> image_of(Book& book) {
  std::vector<std::string> image;
  std::vector<int32_t> numbers;
  if (!book.each_account([&](const AccountRecord& r) {
        image.push_back(bytes_of(r));
        numbers.push_back(r.account_no);
      }))
    throw Failure("a book could not be listed");
  for (const int32_t n : numbers) {
    if (!book.each_entry(n, [&](const LedgerEntry& e) { image.push_back(bytes_of(e)); }))
      throw Failure("the entries of " + std::to_string(n) + " could not be read");
  }
  return image;
}

class Session {
 public:
  explicit Session(uint32_t seed) : random_(seed) {}

  float any_float(float low, float high) {
    // Log-uniform, then every bit of the significand at random: most
    // amounts carry fractions that no decimal entry would give, as the
    // interest's do.
    const double x =
        std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(random_));
    auto bits = std::bit_cast<uint32_t>(static_cast<float>(x));
    bits = (bits & 0xFF800000u) | (static_cast<uint32_t>(random_()) & 0x007FFFFFu);
    const float f = std::bit_cast<float>(bits);
    return f < low ? low : f > high ? high : f;
  }
  float deposit() {
    switch (pick(10)) {
      case 0:
        return 500;
      case 1:
        return any_float(1e30f, 3.4e38f);  // near the end of what a record holds
      default:
        return any_float(500, 5e6f);
    }
  }
  float amount(float balance) {
    switch (pick(10)) {
      case 0:
        return std::isfinite(balance) && balance >= 1 ? balance : 1;  // all of it
      case 1:
        return any_float(1, 3.4e38f);
      case 2:
        return std::isfinite(balance) && balance > 2 ? balance + 1 : 2;  // over the balance
      default:
        return any_float(1, 1e5f);
    }
  }
  std::string text(std::size_t longest) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ .-'";
    std::string t(1 + pick(static_cast<int>(longest)), ' ');
    for (char& c : t) c = letters[pick(sizeof letters - 1)];
    return t;
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // The date moves on by days, now and then by years: interest of many
  // periods, and of none.
  Date next_date(Date d) {
    int days = pick(8) == 0 ? 365 * (1 + pick(40)) : pick(70);
    static const int month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (days-- > 0) {
      if (++d.day > month_days[d.month]) {
        d.day = 1;
        if (++d.month > 12) d.month = 1, ++d.year;
      }
    }
    return d;
  }

 private:
  std::mt19937 random_;
};

void run(uint32_t seed, int steps) {
  kastero::testing::TempDir dir;
  const Folder folder = dir.folder();
  const std::string address = kastero::testing::PgServer::shared().fresh_book();
  const Counter counter{.operator_name = "anil", .terminal = "/dev/pts/1", .host = "branch"};
  FolderBook files(folder, counter);
  std::string error;
  DatabaseBook server(address, counter);
  if (!server.connect(error)) throw Failure(error);
  Book* books[] = {&files, &server};

  Session s(seed);
  Date today{.day = 1, .month = 1, .year = 1997};
  std::vector<int32_t> numbers;  // of the accounts opened, closed ones too
  int done = 0;
  for (int step = 1; step <= steps; ++step) {
    today = s.next_date(today);
    std::string asked;
    Opened answer[2];
    const int kind = numbers.empty() ? 0 : s.pick(20);
    const int32_t account =
        numbers.empty()
            ? 0
            : numbers[static_cast<std::size_t>(s.pick(static_cast<int>(numbers.size())))];
    AccountRecord on_file;
    const bool held = !numbers.empty() && files.find_account(account, on_file) == Lookup::found;
    if (kind < 4) {
      const Opening o{.name = s.text(25),
                      .address = s.text(55),
                      .verifier = s.text(25),
                      .deposit = s.deposit(),
                      .date = today};
      asked = "open " + o.name;
      for (int b = 0; b < 2; ++b) answer[b] = books[b]->open_account(o);
      if (answer[0].outcome == Saved::done) numbers.push_back(answer[0].account);
    } else if (kind < 16) {
      const Posting p{.account = account,
                      .kind = s.pick(2) == 0 ? 'D' : 'W',
                      .particular = s.pick(2) == 0 ? "CASH" : "CHEQUE",
                      .amount = s.amount(held ? on_file.balance : 1),
                      .date = today,
                      .interest_date = today};
      char text[96];
      std::snprintf(text, sizeof text, "post %d %c %a", account, p.kind,
                    static_cast<double>(p.amount));
      asked = text;
      for (int b = 0; b < 2; ++b) answer[b].outcome = books[b]->post(p);
    } else if (kind < 18) {
      const std::string name = s.pick(3) == 0 ? "" : s.text(25);
      const std::string address_text = name.empty() || s.pick(2) == 0 ? s.text(55) : "";
      asked = "modify " + std::to_string(account);
      for (int b = 0; b < 2; ++b)
        answer[b].outcome =
            books[b]->change_name_address(account, name, address_text, kastero::today());
    } else {
      asked = "close " + std::to_string(account);
      for (int b = 0; b < 2; ++b)
        answer[b].outcome = books[b]->close_account(account, kastero::today());
    }
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) +
                              " (" + asked + ", " + std::to_string(today.day) + "/" +
                              std::to_string(today.month) + "/" + std::to_string(today.year) +
                              "): ";
    if (answer[0].outcome != answer[1].outcome || answer[0].account != answer[1].account)
      throw Failure(where + "the books answered " +
                    std::to_string(static_cast<int>(answer[0].outcome)) + " and " +
                    std::to_string(static_cast<int>(answer[1].outcome)));
    if (answer[0].outcome == Saved::done) ++done;
    const std::vector<std::string> a = image_of(files), b = image_of(server);
    if (a != b) {
      for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i])
          throw Failure(where + "the books differ at record " + std::to_string(i) + ":\n  " + a[i] +
                        "\n  " + b[i]);
      }
      throw Failure(where + "the books hold " + std::to_string(a.size()) + " and " +
                    std::to_string(b.size()) + " records");
    }
  }
  // The same records on record, but for what the server says itself.
  std::vector<std::string> in_folder, in_database;
  if (!each_trail_line(folder, [&](std::string_view l) { in_folder.emplace_back(l); }))
    throw Failure("the folder's trail could not be read");
  kastero::testing::Sql sql(address);
  (void)sql.one("SELECT kastero.seal()");
  for (const auto& row : sql.rows("SELECT line FROM audit_trail ORDER BY record"))
    in_database.push_back(row[0]);
  const auto body = [](std::string line) {
    for (const char* name : {"time", "operator"}) {
      const std::string member = std::string("\"") + name + "\":\"";
      const std::size_t at = line.find(member) + member.size();
      line.erase(at, line.find('"', at) - at);
    }
    return line.substr(0, line.find(",\"previous\":"));
  };
  if (in_folder.size() != in_database.size())
    throw Failure("the trails hold " + std::to_string(in_folder.size()) + " and " +
                  std::to_string(in_database.size()) + " records");
  for (std::size_t i = 0; i < in_folder.size(); ++i) {
    if (body(in_folder[i]) != body(in_database[i]))
      throw Failure("record " + std::to_string(i + 1) + " differs:\n  " + in_folder[i] + "\n  " +
                    in_database[i]);
  }
  std::printf("seed %u: %d steps, %d saves made alike on both books, %zu accounts\n", seed, steps,
              done, numbers.size());
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 1;
  int steps = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--seed") seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (arg == "--steps") steps = std::atoi(argv[i + 1]);
  }
  try {
    run(seed, steps);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "both_books_session: %s\n", e.what());
    return 1;
  }
  return 0;
}
