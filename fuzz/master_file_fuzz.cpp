// INITIAL.DAT made of arbitrary bytes: every read answers from the file's
// whole records, the display box shows what the record holds and nothing
// from it acts on the terminal, and the changes keep every record they do
// not mean to change, fault or no fault.
//
// Input: flags (bit 0: take the account from the file, bit 1: no file,
// bits 2..7: which record), a raw account number (int32), the most bytes a
// read delivers (0: all asked), the operation at which the balance rewrite
// fails and the one at which the removal fails (0: none), the new balance
// (float); the rest is the file.

#include <cstdio>
#include <string>
#include <vector>

#include "book/folder_book.hpp"
#include "files/little_endian.hpp"
#include "files/record_removal.hpp"
#include "fuzz_support.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero::fuzzing {
namespace {

constexpr std::size_t record_size = AccountRecord::size;

// The file read by hand, independently of the codec under test.
struct Record {
  int32_t account;
  std::string name;
  std::string address;
  uint32_t balance_bits;
};

std::string text_field(const Bytes& file, std::size_t from, std::size_t width) {
  std::string text;
  for (std::size_t i = from; i < from + width && file[i] != 0; ++i) {
    text.push_back(static_cast<char>(file[i]));
  }
  return text;
}

std::vector<Record> whole_records(const Bytes& file) {
  std::vector<Record> records;
  for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
    records.push_back({load_i32(&file[at]), text_field(file, at + 4, 30),
                       text_field(file, at + 34, 60), load_u32(&file[at + 96])});
  }
  return records;
}

Bytes whole_records_without(const Bytes& file, int32_t account) {
  Bytes kept;
  for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
    if (load_i32(&file[at]) != account) {
      kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + record_size));
    }
  }
  return kept;
}

void check_text_at(const Screen& s, int column, int row, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int col = column + static_cast<int>(i);
    if (col > screen_columns) break;  // cut at the edge
    // One cell holding the byte itself; its picture is the terminal's business.
    FUZZ_CHECK(s.at(col, row).ch == static_cast<uint8_t>(text[i]));
  }
}

void check_label(const Screen& s, int column, int row, const std::string& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    FUZZ_CHECK(s.at(column + static_cast<int>(i), row).ch == static_cast<uint8_t>(label[i]));
  }
}

void check_display_box(const Folder& folder, int32_t account, const Record* found) {
  TestConsole tc;
  FolderBook book(folder);
  display_account_box(tc.console(), book, account);
  const Screen& s = tc.screen();
  FUZZ_CHECK(s.bells() == 0);  // nothing in a record may ring
  const std::size_t address_end = found ? 24 + found->address.size() : 0;
  for (int col = 8; col <= 73; ++col) {
    FUZZ_CHECK(s.at(col, 7).ch == 219 && s.at(col, 11).ch == 219);
  }
  for (int row = 7; row <= 11; ++row) {
    FUZZ_CHECK(s.at(8, row).ch == 219);
    if (row != 9 || address_end <= 73) FUZZ_CHECK(s.at(73, row).ch == 219);
  }
  if (found == nullptr) {
    for (int row : {5, 8, 9, 10}) {
      for (int col = 9; col <= 72; ++col) FUZZ_CHECK(s.at(col, row).ch == ' ');
    }
    return;
  }
  const std::string number = "ACCOUNT NO. " + std::to_string(account);
  check_label(s, 8, 5, number);
  check_label(s, 10, 8, "NAME         :");
  check_text_at(s, 24, 8, found->name);
  check_label(s, 10, 9, "ADDRERSS     :");
  check_text_at(s, 24, 9, found->address);
  check_label(s, 10, 10, "BALANCE     :");
  char money[32];
  float balance;
  const uint32_t b = found->balance_bits;
  std::memcpy(&balance, &b, sizeof balance);
  std::snprintf(money, sizeof money, "%g", static_cast<double>(balance));
  check_label(s, 23, 10, money);
}

// A change either happened whole or not at all: the file is the one
// expected after it, or byte for byte the one before. A removal whose new
// file took the old one's place but whose folder could not be flushed after
// says it failed, since the change may not outlast a power cut: then the
// file may be the new one (new_may_stand).
void check_all_or_nothing(bool made, const std::optional<Bytes>& now, const Bytes& after,
                          const std::optional<Bytes>& before, bool new_may_stand = false) {
  if (made) {
    FUZZ_CHECK(now == after);
  } else if (before) {
    FUZZ_CHECK(now == before || (new_may_stand && now == after));
  } else {
    FUZZ_CHECK(!now || now->empty());
  }
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t flags = in.byte();
  const int32_t raw_account = in.i32();
  const uint8_t read_limit = in.byte();
  const uint8_t rewrite_fault = in.byte();
  const uint8_t removal_fault = in.byte();
  const float new_balance = in.f32();
  const Bytes content(in.rest(), in.rest() + in.rest_size());
  const bool missing = (flags & 2) != 0;

  MemoryFileSystem memory;
  memory.set_read_limit(read_limit);
  if (!missing) memory.put(master_file_name, content);
  FaultyFileSystem faulty(memory);
  const Folder folder(faulty, "");

  const std::vector<Record> records = missing ? std::vector<Record>{} : whole_records(content);
  const int32_t account = (flags & 1) && !records.empty()
                              ? records[(flags >> 2) % records.size()].account
                              : raw_account;
  const Record* found = nullptr;
  int32_t position = static_cast<int32_t>(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].account == account) {
      found = &records[i];
      position = static_cast<int32_t>(i + 1);
      break;
    }
  }

  // A memory file never fails a read: every lookup must answer from it.
  FUZZ_CHECK(last_account_number(folder) == (records.empty() ? 0 : records.back().account));
  AccountRecord held;
  int32_t held_at = 0;
  const Lookup lookup = find_master_record(folder, account, held, &held_at);
  FUZZ_CHECK(lookup == (found ? Lookup::found : Lookup::absent));
  if (found) {
    FUZZ_CHECK(held_at == position);
    FUZZ_CHECK(held.name() == found->name);
    FUZZ_CHECK(held.address() == found->address);
    FUZZ_CHECK(float_bits(held.balance) == found->balance_bits);
  }
  check_display_box(folder, account, found);
  FUZZ_CHECK(memory.open_handles() == 0);

  // Callers rewrite only accounts that exist; only the balance's four
  // bytes of the first record of the account may change.
  if (found) {
    const std::optional<Bytes> before = memory.get(master_file_name);
    Bytes after = *before;
    const std::size_t at = static_cast<std::size_t>(position - 1) * record_size + 96;
    store_f32(&after[at], new_balance);
    faulty.reset();
    if (rewrite_fault != 0) faulty.fail_at(rewrite_fault);
    AccountRecord changed = held;
    changed.balance = new_balance;
    const bool made = rewrite_master_record(folder, position, changed, held);
    FUZZ_CHECK(made || rewrite_fault != 0);
    check_all_or_nothing(made, memory.get(master_file_name), after, before);
    FUZZ_CHECK(memory.open_handles() == 0);
  }

  // The kept records are the whole records minus the account's, in order.
  const std::optional<Bytes> before = memory.get(master_file_name);
  const Bytes after = whole_records_without(before.value_or(Bytes{}), account);
  faulty.reset();
  if (removal_fault != 0) faulty.fail_at(removal_fault);
  const bool made = remove_master_records(folder, account);
  FUZZ_CHECK(made || removal_fault != 0);
  // The folder's flush is the last step: its open, sync and close.
  const std::string& hit = faulty.hit();
  const bool flush_failed = (hit == "open ." || hit == "sync" || hit == "close") &&
                            removal_fault + 2 >= faulty.operations();
  check_all_or_nothing(made, memory.get(master_file_name), after, before, flush_failed);
  if (made) FUZZ_CHECK(memory.get(scratch_file_name) == after);
  FUZZ_CHECK(memory.open_handles() == 0);
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
