#pragma once
// Another client of a test's database, in text as psql would be, using
// none of the book's own code: what the book stored is checked by the
// server's reading of it, a damaged import is written past the book, and
// a role's rights are tried as a person with psql would try them.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero::testing {

inline std::string hex(const void* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const unsigned char*>(data)[i];
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// A float's bits as the binary wire carries them, big-endian.
inline std::string wire_bits(float f) {
  const auto bits = std::bit_cast<uint32_t>(f);
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
      static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

class Sql {
 public:
  struct Param {
    Param(std::string text) : value(std::move(text)) {}  // text, as psql sends it
    static Param binary(std::string raw) {
      Param p(std::move(raw));
      p.format = 1;
      return p;
    }
    std::string value;
    int format = 0;
  };
  using Rows = std::vector<std::vector<std::string>>;

  explicit Sql(const std::string& address) : connection_(PQconnectdb(address.c_str()), PQfinish) {
    EXPECT_EQ(PQstatus(connection_.get()), CONNECTION_OK) << PQerrorMessage(connection_.get());
  }

  // Every field as text, bytea as \x and hex; a failed statement fails the
  // test.
  Rows rows(const char* sql, const std::vector<Param>& params = {}) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params) {
      values.push_back(p.value.data());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.format);
    }
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection_.get(), sql, static_cast<int>(params.size()), nullptr,
                     values.data(), lengths.data(), formats.data(), 0),
        PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(connection_.get());
    Rows out;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      out.emplace_back();
      for (int column = 0; column < PQnfields(result.get()); ++column)
        out.back().push_back(PQgetvalue(result.get(), row, column));
    }
    return out;
  }
  // The backend of this database that waits for a lock, once one does;
  // empty when none does within a minute.
  std::string lock_waiter() {
    for (int tries = 0; tries < 500; ++tries) {
      const Rows r = rows(
          "SELECT pid FROM pg_stat_activity"
          " WHERE datname = current_database() AND wait_event_type = 'Lock'");
      if (!r.empty()) return r[0][0];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::string one(const char* sql, const std::vector<Param>& params = {}) {
    const Rows r = rows(sql, params);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "(not one value)";
  }

  static std::string bytea(const void* data, std::size_t size) { return "\\x" + hex(data, size); }

  // A record as a damaged import or another program would leave it.
  void import_account(const AccountRecord& r) {
    rows(
        "INSERT INTO accounts (account_no, holder_name, holder_address, alignment, balance)"
        " VALUES ($1, $2, $3, $4, $5)",
        {std::to_string(r.account_no), bytea(r.holder_name, sizeof r.holder_name),
         bytea(r.holder_address, sizeof r.holder_address), bytea(r.alignment, sizeof r.alignment),
         Param::binary(wire_bits(r.balance))});
  }
  void import_entry(const LedgerEntry& e) {
    rows(
        "INSERT INTO ledger_entries (account_no, particular, entry_day, entry_month, entry_year,"
        " kind, alignment, interest, amount, balance)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
        {std::to_string(e.account_no), bytea(e.particular, sizeof e.particular),
         std::to_string(e.day), std::to_string(e.month), std::to_string(e.year), bytea(&e.kind, 1),
         bytea(e.alignment, sizeof e.alignment), Param::binary(wire_bits(e.interest)),
         Param::binary(wire_bits(e.amount)), Param::binary(wire_bits(e.balance))});
  }

  // The SQLSTATE a statement ends with: "00000" when it ran, the server's
  // code when it refused. Nothing here fails the test.
  std::string attempt(const char* sql, const std::vector<Param>& params = {}) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params) {
      values.push_back(p.value.data());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.format);
    }
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection_.get(), sql, static_cast<int>(params.size()), nullptr,
                     values.data(), lengths.data(), formats.data(), 0),
        PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "00000";
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "(no answer)";
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

}  // namespace kastero::testing
