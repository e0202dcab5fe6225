#pragma once
// A folder's two files into a database book's two tables by binary COPY,
// in file order, which the ord columns keep: the plainest bulk load the
// server offers, for the benchmarks that load large books and for the one
// that sets a copy of the book against it.

#include <arpa/inet.h>
#include <libpq-fe.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_scanner.hpp"
#include "ledger/ledger_entry.hpp"
#include "ledger/ledger_file.hpp"
#include "master/account_record.hpp"
#include "master/master_file.hpp"

namespace kastero::bench {

inline void must(PGconn* c, const std::string& sql) {
  const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), PQclear);
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(c));
}

// Rows of a binary COPY, sent a megabyte at a time.
class CopyRows {
 public:
  CopyRows(PGconn* c, const std::string& sql) : c_(c) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COPY_IN)
      throw std::runtime_error(sql + ": " + PQerrorMessage(c));
    static const char header[] = "PGCOPY\n\377\r\n";
    buffer_.insert(buffer_.end(), header, header + 11);
    u32(0);  // flags
    u32(0);  // no header extension
  }
  void row(uint16_t fields) { u16(fields); }
  void int4(int32_t v) {
    u32(4);
    u32(static_cast<uint32_t>(v));
  }
  void float4(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(4);
    u32(bits);
  }
  void bytes(const void* p, std::size_t n) {
    u32(static_cast<uint32_t>(n));
    const auto* b = static_cast<const char*>(p);
    buffer_.insert(buffer_.end(), b, b + n);
    if (buffer_.size() >= (1u << 20)) send();
  }
  void finish() {
    u16(0xffff);
    send();
    if (PQputCopyEnd(c_, nullptr) != 1) throw std::runtime_error(PQerrorMessage(c_));
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQgetResult(c_), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
      throw std::runtime_error(std::string("COPY: ") + PQerrorMessage(c_));
  }

 private:
  void u16(uint16_t v) {
    v = htons(v);
    const auto* b = reinterpret_cast<const char*>(&v);
    buffer_.insert(buffer_.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    v = htonl(v);
    const auto* b = reinterpret_cast<const char*>(&v);
    buffer_.insert(buffer_.end(), b, b + 4);
  }
  void send() {
    if (PQputCopyData(c_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
      throw std::runtime_error(PQerrorMessage(c_));
    buffer_.clear();
  }

  PGconn* c_;
  std::vector<char> buffer_;
};

// Every record of the folder's master file and every entry of its ledger,
// into the tables as they are, in the transaction the connection is in.
// The rows copied, accounts and entries together.
inline long copy_folder_rows(PGconn* c, const std::filesystem::path& dir) {
  long rows_sent = 0;
  {
    CopyRows rows(c,
                  "COPY accounts (account_no, holder_name, holder_address, alignment, balance)"
                  " FROM STDIN (FORMAT binary)");
    RecordScanner scan(Folder(posix_file_system(), dir.string()), master_file_name,
                       AccountRecord::size);
    for (const unsigned char* r = scan.next(); r != nullptr; r = scan.next(), ++rows_sent) {
      const AccountRecord a = decode_account(r);
      rows.row(5);
      rows.int4(a.account_no);
      rows.bytes(a.holder_name, sizeof a.holder_name);
      rows.bytes(a.holder_address, sizeof a.holder_address);
      rows.bytes(a.alignment, sizeof a.alignment);
      rows.float4(a.balance);
    }
    rows.finish();
  }
  {
    CopyRows rows(c,
                  "COPY ledger_entries (account_no, particular, entry_day, entry_month,"
                  " entry_year, kind, alignment, interest, amount, balance)"
                  " FROM STDIN (FORMAT binary)");
    RecordScanner scan(Folder(posix_file_system(), dir.string()), ledger_file_name,
                       LedgerEntry::size);
    for (const unsigned char* r = scan.next(); r != nullptr; r = scan.next(), ++rows_sent) {
      const LedgerEntry e = decode_entry(r);
      rows.row(10);
      rows.int4(e.account_no);
      rows.bytes(e.particular, sizeof e.particular);
      rows.int4(e.day);
      rows.int4(e.month);
      rows.int4(e.year);
      rows.bytes(&e.kind, 1);
      rows.bytes(e.alignment, sizeof e.alignment);
      rows.float4(e.interest);
      rows.float4(e.amount);
      rows.float4(e.balance);
    }
    rows.finish();
  }
  return rows_sent;
}

}  // namespace kastero::bench
