#include "book/pg_connection.hpp"

#include <poll.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kastero::pg {

namespace {

// Type OIDs of the built-in types the book binds; fixed since the first
// release of the server.
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid float4_oid = 700;
constexpr Oid text_oid = 25;

// The binary wire format is big-endian whatever the host.
std::uint32_t load_be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 |
         std::uint32_t{u[3]};
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Notices (a ROLLBACK with no transaction, say) would land on stderr, that
// is on the operator's screen; nothing in them is for the operator.
void ignore_notice(void*, const char*) {}

}  // namespace

Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

bool Result::ok() const {
  if (result_ == nullptr) return false;
  const ExecStatusType status = PQresultStatus(result_);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string Result::sqlstate() const {
  if (result_ == nullptr) return {};
  const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
  return state != nullptr ? state : "";
}

std::string_view Result::command() const {
  return result_ != nullptr ? PQcmdStatus(result_) : "";
}

std::string_view Result::field(int row, int column) const {
  if (result_ == nullptr || row >= PQntuples(result_) || column >= PQnfields(result_) ||
      PQgetisnull(result_, row, column))
    return {};
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

bool Result::int4(int row, int column, int32_t& into) const {
  const std::string_view v = field(row, column);
  if (v.size() != 4) return false;
  into = std::bit_cast<int32_t>(load_be32(v.data()));
  return true;
}

bool Result::int8(int row, int column, int64_t& into) const {
  const std::string_view v = field(row, column);
  if (v.size() != 8) return false;
  const std::uint64_t high = load_be32(v.data());
  into = std::bit_cast<int64_t>(high << 32 | load_be32(v.data() + 4));
  return true;
}

bool Result::float4(int row, int column, float& into) const {
  const std::string_view v = field(row, column);
  if (v.size() != 4) return false;
  into = std::bit_cast<float>(load_be32(v.data()));
  return true;
}

bool Result::bytes(int row, int column, void* into, std::size_t size) const {
  const std::string_view v = field(row, column);
  if (v.size() != size) return false;
  std::memcpy(into, v.data(), size);
  return true;
}

void Params::add(Oid type, std::string value) {
  values_.push_back(std::move(value));
  types_.push_back(type);
  lengths_.push_back(static_cast<int>(values_.back().size()));
  formats_.push_back(1);
  pointers_.push_back(values_.back().data());
}

Params& Params::int4(int32_t value) {
  add(int4_oid, be32(std::bit_cast<std::uint32_t>(value)));
  return *this;
}

Params& Params::int8(int64_t value) {
  const auto v = std::bit_cast<std::uint64_t>(value);
  add(int8_oid, be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)));
  return *this;
}

Params& Params::float4(float value) {
  add(float4_oid, be32(std::bit_cast<std::uint32_t>(value)));
  return *this;
}

Params& Params::bytes(const void* data, std::size_t size) {
  add(bytea_oid, std::string(static_cast<const char*>(data), size));
  return *this;
}

Params& Params::text(std::string_view utf8) {
  add(text_oid, std::string(utf8));
  return *this;
}

Params& Params::null_int8() {
  add(int8_oid, std::string());
  pointers_.back() = nullptr;
  return *this;
}

bool Connection::open(const std::string& uri, std::string& error) {
  close();
  // Entries before the expanded address are defaults that the address may
  // override: a counter must not hang for minutes on a host that is down.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"10", "kastero", uri.c_str(), nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr) {
    error = "out of memory";
    return false;
  }
  if (PQstatus(connection_) != CONNECTION_OK) {
    error = this->error();
    close();
    return false;
  }
  PQsetNoticeProcessor(connection_, ignore_notice, nullptr);
  return true;
}

void Connection::close() {
  PQfinish(connection_);
  connection_ = nullptr;
  broken_ = false;
}

std::string Connection::error() const {
  return connection_ != nullptr ? PQerrorMessage(connection_) : "not connected";
}

Result Connection::exec(const char* sql, const Params& params) {
  if (lost()) return Result();
  Result result(PQexecParams(connection_, sql, params.count(), params.types(), params.values(),
                             params.lengths(), params.formats(), 1));
  if (!result.ok()) {
    // No SQLSTATE: libpq's own error, the connection failing under it.
    // Class 08 and 57P are the server's: a connection exception, or a
    // session ended by a shutdown or an administrator.
    const std::string state = result.sqlstate();
    if (state.empty() || state.starts_with("08") || state.starts_with("57P")) broken_ = true;
  }
  return result;
}

bool Connection::gone_meanwhile() {
  if (lost()) return true;
  pollfd socket{.fd = PQsocket(connection_), .events = POLLIN, .revents = 0};
  int ready;
  do {
    ready = ::poll(&socket, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Nothing is owed to an idle connection that listens for nothing:
  // whatever arrived is the server saying goodbye, or the end of the stream.
  if (ready > 0) broken_ = true;
  if (!lost()) return false;
  close();
  return true;
}

bool Connection::copy_in(const char* sql, const std::function<bool(std::string&)>& more,
                         const bool& failed) {
  if (lost()) return false;
  {
    const Result start(PQexec(connection_, sql));
    if (start.status() != PGRES_COPY_IN) {
      if (!start.ok()) {
        const std::string state = start.sqlstate();
        if (state.empty() || state.starts_with("08") || state.starts_with("57P")) broken_ = true;
      }
      return false;
    }
  }
  std::string piece;
  bool sent = true;
  for (;;) {
    piece.clear();
    const bool last = !more(piece);
    if (!piece.empty() &&
        PQputCopyData(connection_, piece.data(), static_cast<int>(piece.size())) != 1) {
      sent = false;
      break;
    }
    if (last) break;
  }
  const bool whole = sent && !failed;
  if (PQputCopyEnd(connection_, whole ? nullptr : "the import's source failed") != 1)
    broken_ = true;
  bool ok = whole;
  while (PGresult* r = PQgetResult(connection_)) {
    const Result result(r);
    if (!result.ok()) ok = false;
  }
  if (PQstatus(connection_) == CONNECTION_BAD) broken_ = true;
  return ok && !broken_;
}

bool Connection::exec_script(const std::string& sql) {
  if (lost()) return false;
  const Result result(PQexec(connection_, sql.c_str()));
  if (result.ok()) return true;
  const std::string state = result.sqlstate();
  if (state.empty() || state.starts_with("08") || state.starts_with("57P")) broken_ = true;
  return false;
}

}  // namespace kastero::pg
