#include "generated_book.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "ledger/interest_rule.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero {

namespace {

struct Open {
  float balance;
  int32_t day, month, year;
};

class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
    std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20);
  }
  ~Writer() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void put(const unsigned char* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, file_) != size)
      throw std::runtime_error("cannot write " + path_);
  }
  // A write that fails only when the buffer goes out must not pass unseen.
  void close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
  std::FILE* file_;
};

void next_day(int32_t& day, int32_t& month, int32_t& year) {
  static constexpr int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++day > month_days[month]) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

LedgerEntry entry(int32_t account, const char* particular, char kind, float interest, float amount,
                  float balance, int32_t day, int32_t month, int32_t year) {
  LedgerEntry e;
  e.account_no = account;
  std::snprintf(e.particular, sizeof e.particular, "%s", particular);
  e.day = day;
  e.month = month;
  e.year = year;
  e.kind = kind;
  e.interest = interest;
  e.amount = amount;
  e.balance = balance;
  return e;
}

}  // namespace

void write_generated_book(const std::string& dir, int32_t accounts, int64_t entries) {
  std::mt19937 random(8);
  std::vector<Open> open;
  open.reserve(static_cast<std::size_t>(accounts));
  Writer ledger(Folder(posix_file_system(), dir).path(ledger_file_name));
  int32_t day = 1, month = 1, year = 1997;
  // Interest runs from an account's opening, 2% for each 30 days, on every
  // transaction: past 50 periods it is more than the balance, which then
  // grows without bound whatever is taken out, until it is no number at
  // all. So the book spans fewer days than that.
  constexpr int64_t book_days = 1000;
  const int64_t per_day = entries / book_days + 1;
  // Fewer entries than accounts: one opening after another.
  const int64_t opening_every = std::max<int64_t>(1, entries / std::max<int32_t>(1, accounts));
  if (accounts < 1) entries = 0;
  unsigned char record[LedgerEntry::size];
  for (int64_t i = 0; i < entries; ++i) {
    if (i > 0 && i % per_day == 0) next_day(day, month, year);
    LedgerEntry e;
    if (open.empty() || (i % opening_every == 0 && static_cast<int32_t>(open.size()) < accounts)) {
      const float deposit = static_cast<float>(2000 + random() % 100000) / 4;
      open.push_back({deposit, day, month, year});
      e = entry(static_cast<int32_t>(open.size()), "INITIAL", 'D', 0, deposit, deposit, day, month,
                year);
    } else {
      const auto index = static_cast<std::size_t>(random() % open.size());
      Open& a = open[index];
      // Interest on every transaction grows a balance fast; a large one is
      // mostly taken out again, as the counter allows up to the balance.
      const bool rich = a.balance > 100000;
      const bool deposit = !rich && (random() % 2 == 0 || a.balance < 1);
      const float amount =
          rich      ? a.balance - 1000
          : deposit ? static_cast<float>(1 + random() % 5000)
                    : static_cast<float>(
                          1 + random() % static_cast<uint32_t>(std::min(a.balance, 5000.0f)));
      const float interest =
          interest_between(Date{.day = a.day, .month = a.month, .year = a.year},
                           Date{.day = day, .month = month, .year = year}, a.balance);
      // In double, rounded once, as the counter forms it.
      const double moved = deposit ? static_cast<double>(a.balance) + amount
                                   : static_cast<double>(a.balance) - amount;
      a.balance = static_cast<float>(moved + interest);
      e = entry(static_cast<int32_t>(index + 1), random() % 3 == 0 ? "CHEQUE" : "CASH",
                deposit ? 'D' : 'W', interest, amount, a.balance, day, month, year);
    }
    encode(e, record);
    ledger.put(record, sizeof record);
  }
  ledger.close();
  Writer master(Folder(posix_file_system(), dir).path(master_file_name));
  unsigned char master_record[AccountRecord::size];
  for (std::size_t i = 0; i < open.size(); ++i) {
    AccountRecord m;
    m.account_no = static_cast<int32_t>(i + 1);
    std::snprintf(m.holder_name, sizeof m.holder_name, "HOLDER %zu", i + 1);
    std::snprintf(m.holder_address, sizeof m.holder_address, "%zu MARKET ROAD, SECTOR %zu", i % 997,
                  i % 31);
    m.balance = open[i].balance;
    encode(m, master_record);
    master.put(master_record, sizeof master_record);
  }
  master.close();
}

}  // namespace kastero
