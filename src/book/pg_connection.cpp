#include "book/pg_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

using Clock = std::chrono::steady_clock;
constexpr auto ask_every = std::chrono::milliseconds(100);

// libpq's default waits for ever for a host that does not answer; a
// counter must not, nor spend long on a dead host before the next one.
constexpr const char* default_connect_timeout = "5";
// libpq takes a connect_timeout under 2 seconds as 2.
constexpr int least_connect_timeout = 2;

// Defaults that the address may override. A server that goes away
// without a word (a machine lost, a cable pulled) is found so within some
// seconds instead of the system's two hours: keepalives for a connection
// that waits for an answer, and a time limit on data sent and never
// acknowledged.
struct Default {
  const char* keyword;
  const char* value;
};
constexpr Default defaults[] = {{"connect_timeout", default_connect_timeout},
                                {"fallback_application_name", "kastero"},
                                {"keepalives_idle", "5"},
                                {"keepalives_interval", "2"},
                                {"keepalives_count", "3"},
                                {"tcp_user_timeout", "15000"}};

// The time each host is given, as libpq reads connect_timeout: none for 0
// or less.
std::optional<Clock::duration> host_timeout(PGconn* c) {
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(c),
                                                                             PQconninfoFree);
  for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") != 0 || o->val == nullptr) continue;
    const int seconds = std::atoi(o->val);  // libpq refused any but a number before
    if (seconds <= 0) return std::nullopt;
    return std::chrono::seconds(std::max(seconds, least_connect_timeout));
  }
  return std::nullopt;
}

// One host's attempt, told from the next by where it goes and its socket.
struct Attempt {
  std::string host, port;
  int socket = -1;
  bool operator==(const Attempt&) const = default;
};

Attempt attempt_of(PGconn* c) {
  const char* host = PQhost(c);
  const char* port = PQport(c);
  return {host != nullptr ? host : "", port != nullptr ? port : "", PQsocket(c)};
}

// libpq's words for a host whose time ran out, with the host named as in
// its other messages.
std::string timed_out(const Attempt& a) {
  const std::string where = a.host.starts_with('/')
                                ? "on socket \"" + a.host + "/.s.PGSQL." + a.port + "\""
                                : "at \"" + a.host + "\", port " + a.port;
  return "connection to server " + where + " failed: timeout expired\n";
}

// The items of one of libpq's comma-separated settings.
std::vector<std::string> items(const char* value) {
  std::vector<std::string> list;
  if (value == nullptr || *value == '\0') return list;
  std::string_view rest(value);
  for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
    list.emplace_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  list.emplace_back(rest);
  return list;
}

std::string joined(const std::vector<std::string>& list, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < list.size(); ++i) text += (i == from ? "" : ",") + list[i];
  return text;
}

// A connection's settings as libpq read them, each keyword and its value.
struct Settings {
  std::vector<std::string> keywords, values;
};

// The connection's settings with only the hosts after the one it tries
// now: what libpq goes on to once a host's time runs out. Nothing when no
// host is left.
std::optional<Settings> settings_after_this_host(PGconn* c) {
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(c),
                                                                             PQconninfoFree);
  const auto value = [&](const char* keyword) -> const char* {
    for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o)
      if (std::strcmp(o->keyword, keyword) == 0) return o->val;
    return nullptr;
  };
  const std::vector<std::string> hosts = items(value("host")), addresses = items(value("hostaddr")),
                                 ports = items(value("port"));
  const Attempt now = attempt_of(c);
  const std::size_t count = std::max(hosts.size(), addresses.size());
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < count && !at; ++i) {
    const std::string& named = i < hosts.size() && !hosts[i].empty() ? hosts[i]
                               : i < addresses.size()                ? addresses[i]
                                                                     : hosts[i];
    const bool port_fits = ports.size() <= 1 || ports[i] == now.port;
    if (named == now.host && port_fits) at = i;
  }
  if (!at || *at + 1 >= count) return std::nullopt;
  Settings next;
  for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    const std::string_view keyword = o->keyword;
    std::string v = o->val != nullptr ? o->val : "";
    if (keyword == "host") v = joined(hosts, *at + 1);
    if (keyword == "hostaddr") v = joined(addresses, *at + 1);
    if (keyword == "port" && ports.size() > 1) v = joined(ports, *at + 1);
    if (v.empty()) continue;
    next.keywords.emplace_back(keyword);
    next.values.push_back(std::move(v));
  }
  return next;
}

// A connection started with the settings (the address expanded from
// dbname when told so).
PGconn* start_connection(const Settings& settings, bool expand) {
  std::vector<const char*> keywords, values;
  for (std::size_t i = 0; i < settings.keywords.size(); ++i) {
    keywords.push_back(settings.keywords[i].c_str());
    values.push_back(settings.values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectStartParams(keywords.data(), values.data(), expand ? 1 : 0);
}

// Waits up to `limit` for the socket to be ready for `events`; false when
// it is not (the time ran out, or a signal came).
bool wait_for(int socket, short events, Clock::duration limit) {
  pollfd p{.fd = socket, .events = events, .revents = 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  return ::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0))) > 0;
}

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

bool Connection::open(const std::string& uri, std::string& error, const OpenOptions& options) {
  close();
  // Entries before the expanded address are defaults that it may override.
  Settings first;
  for (const Default& d : defaults) {
    first.keywords.emplace_back(d.keyword);
    first.values.emplace_back(d.value);
  }
  if (options.target != nullptr) {
    first.keywords.emplace_back("target_session_attrs");
    first.values.emplace_back(options.target);
  }
  first.keywords.emplace_back("dbname");
  first.values.push_back(uri);
  connection_ = start_connection(first, true);
  // What libpq told of the hosts left behind on an earlier connection.
  std::string left_behind;
  const auto fail = [&](const std::string& why) {
    error = left_behind + why;
    close();
    return false;
  };
  if (connection_ == nullptr) return fail("out of memory");
  if (PQstatus(connection_) == CONNECTION_BAD) return fail(this->error());
  // libpq's own connect_timeout is kept only by its blocking calls: here
  // each host's attempt is timed, and one whose time runs out is left for
  // a connection to the hosts after it, as libpq would go on to them.
  const std::optional<Clock::duration> per_host = host_timeout(connection_);
  Attempt attempt = attempt_of(connection_);
  auto attempt_began = Clock::now();
  auto asked = attempt_began;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return fail(this->error());
    auto now = Clock::now();
    if (const Attempt next = attempt_of(connection_); next != attempt) {
      attempt = next;
      attempt_began = now;
    }
    auto limit = ask_every - (now - asked);
    if (per_host) limit = std::min(limit, attempt_began + *per_host - now);
    const int socket = PQsocket(connection_);
    const bool ready =
        socket < 0 || wait_for(socket, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, limit);
    if (ready) {
      state = PQconnectPoll(connection_);
      continue;
    }
    now = Clock::now();
    if (now - asked >= ask_every) {
      asked = now;
      if (options.going && !options.going()) return fail("given up");
    }
    if (per_host && now - attempt_began >= *per_host) {
      left_behind += this->error() + timed_out(attempt);
      const std::optional<Settings> rest = settings_after_this_host(connection_);
      PQfinish(connection_);
      connection_ = rest ? start_connection(*rest, false) : nullptr;
      if (!rest) return fail("");
      if (connection_ == nullptr) return fail("out of memory");
      if (PQstatus(connection_) == CONNECTION_BAD) return fail(this->error());
      attempt = attempt_of(connection_);
      attempt_began = Clock::now();
      state = PGRES_POLLING_WRITING;
    }
  }
  PQsetNoticeProcessor(connection_, ignore_notice, nullptr);
  return true;
}

void Connection::close() {
  PQfinish(connection_);
  connection_ = nullptr;
  broken_ = false;
}

std::string Connection::server() const {
  if (connection_ == nullptr) return {};
  const char* host = PQhost(connection_);
  const char* port = PQport(connection_);
  return std::string(host != nullptr ? host : "") + ":" + (port != nullptr ? port : "");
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

Result Connection::exec(const char* sql, const Params& params, const Going& going) {
  if (!going) return exec(sql, params);
  if (lost()) return Result();
  if (PQsendQueryParams(connection_, sql, params.count(), params.types(), params.values(),
                        params.lengths(), params.formats(), 1) == 0) {
    broken_ = true;  // nothing was sent: the connection failed under it
    return Result();
  }
  // The answers as PQexecParams keeps them: the first error, else the last.
  Result kept;
  bool kept_error = false;
  auto asked = Clock::now();
  for (;;) {
    while (PQisBusy(connection_) != 0) {
      if (wait_for(PQsocket(connection_), POLLIN, ask_every - (Clock::now() - asked))) {
        // A connection that failed leaves its error as the next result.
        if (PQconsumeInput(connection_) == 0) break;
        continue;
      }
      if (Clock::now() - asked < ask_every) continue;  // a signal: wait on
      asked = Clock::now();
      if (!going()) {
        close();
        return Result();
      }
    }
    PGresult* next = PQgetResult(connection_);
    if (next == nullptr) break;
    const ExecStatusType status = PQresultStatus(next);
    const bool failed = status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR;
    Result result(next);
    if (!kept_error) kept = std::move(result);
    kept_error = kept_error || failed;
    // No statement of the book copies; one that did would wait here.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
  }
  if (!kept.ok()) {
    const std::string state = kept.sqlstate();
    if (state.empty() || state.starts_with("08") || state.starts_with("57P")) broken_ = true;
  }
  return kept;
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

bool Connection::copy_out(const char* sql, const std::function<void(std::string_view)>& take) {
  if (lost()) return false;
  {
    const Result start(PQexec(connection_, sql));
    if (start.status() != PGRES_COPY_OUT) {
      const std::string state = start.sqlstate();
      if (state.empty() || state.starts_with("08") || state.starts_with("57P")) broken_ = true;
      return false;
    }
  }
  char* data = nullptr;
  int size = 0;
  while ((size = PQgetCopyData(connection_, &data, 0)) > 0) {
    take(std::string_view(data, static_cast<std::size_t>(size)));
    PQfreemem(data);
  }
  bool ok = size == -1;  // -1: the end of the data; -2: a failure
  while (PGresult* r = PQgetResult(connection_)) {
    const Result result(r);
    if (!result.ok()) ok = false;
  }
  if (PQstatus(connection_) == CONNECTION_BAD) broken_ = true;
  return ok && !broken_;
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
