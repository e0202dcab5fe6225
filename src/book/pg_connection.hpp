#pragma once
// A thin hold on libpq for the database book: one connection, its results,
// and parameters. Parameters go and results come in binary, so every byte
// of a field and every bit of a float arrive as they were sent: no text
// conversion of a real ever rounds or loses a NaN.

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kastero::pg {

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // The statement ran; nothing when the connection broke before an answer.
  bool ok() const;
  ExecStatusType status() const {
    return result_ != nullptr ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
  }
  // The five-character SQLSTATE of a failed statement, empty when none came.
  std::string sqlstate() const;
  // The command tag: "COMMIT", and also "ROLLBACK" when the server ended
  // an aborted transaction in answer to a COMMIT.
  std::string_view command() const;

  int rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }
  // A field's binary value; empty for NULL.
  std::string_view field(int row, int column) const;
  // Fixed-width binary fields; false when the field is not that wide.
  bool int4(int row, int column, int32_t& into) const;
  bool int8(int row, int column, int64_t& into) const;
  bool float4(int row, int column, float& into) const;
  // Exactly `size` bytes of a bytea field into `into`.
  bool bytes(int row, int column, void* into, std::size_t size) const;

 private:
  PGresult* result_ = nullptr;
};

// Bound parameters of one statement, each sent in binary with its type.
class Params {
 public:
  Params() = default;
  // A copy's pointers would point into the original.
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
  Params(Params&&) = default;
  Params& operator=(Params&&) = default;

  Params& int4(int32_t value);
  Params& int8(int64_t value);
  Params& float4(float value);
  Params& bytes(const void* data, std::size_t size);
  Params& text(std::string_view utf8);
  // SQL's NULL, of the type given.
  Params& null_int8();

  int count() const { return static_cast<int>(values_.size()); }
  const Oid* types() const { return types_.data(); }
  const char* const* values() const { return pointers_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void add(Oid type, std::string value);

  // A deque: its strings stay where they are as more are added, so the
  // pointers to them stay good (a short string lives inside its object).
  std::deque<std::string> values_;
  std::vector<const char*> pointers_;
  std::vector<Oid> types_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// Asked about ten times a second while a connection is being made or an
// answer is awaited: whether to go on. False gives it up.
using Going = std::function<bool()>;

struct OpenOptions {
  // libpq's target_session_attrs where the address gives none.
  const char* target = nullptr;
  // Asked all the while; none goes on until libpq's own rules end it.
  Going going;
};

class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A fresh connection in place of any old one; libpq's reason when it
  // cannot be made (the caller hides the password before showing it).
  // Made without blocking, so that `going` is asked while it is made: the
  // hosts of the address are tried in libpq's order and by libpq's rules,
  // each for its connect_timeout (5 seconds unless the address says), a
  // host that does not answer at all as much as one that refuses.
  bool open(const std::string& uri, std::string& error, const OpenOptions& options = {});
  void close();
  // The host (or socket folder) and port of the server connected to.
  std::string server() const;
  // Connected as far as is known; a server that went away since the last
  // statement is only noticed by the next.
  bool is_open() const { return !lost(); }
  // The connection broke: the server is gone or ended the session.
  bool lost() const {
    return connection_ == nullptr || broken_ || PQstatus(connection_) == CONNECTION_BAD;
  }
  std::string error() const;
  // Whether the server has ended the connection since the last statement,
  // without asking it anything: a server that went down leaves the socket
  // readable. Found so, the connection is closed.
  bool gone_meanwhile();

  // One statement, its parameters bound, its rows in binary.
  Result exec(const char* sql, const Params& params = Params());
  // The same, asking `going` while the answer is awaited; given up, the
  // statement is left to the server and the connection closed: no answer.
  Result exec(const char* sql, const Params& params, const Going& going);
  // COPY ... TO STDOUT: each message of the data as it comes (with the
  // binary form, the header comes before the first row's, and the
  // trailer alone); true once the server sent it all.
  [[nodiscard]] bool copy_out(const char* sql, const std::function<void(std::string_view)>& take);
  // COPY ... FROM STDIN: the data as `more` gives it, a piece each call
  // (false once it has none left, or `failed` to end the COPY with an
  // error); true once the server took it all.
  [[nodiscard]] bool copy_in(const char* sql, const std::function<bool(std::string&)>& more,
                             const bool& failed);
  // Statements without parameters, one after another, as the server's
  // own scripts are written; false at the first that fails.
  [[nodiscard]] bool exec_script(const std::string& sql);

 private:
  PGconn* connection_ = nullptr;
  // libpq may answer the first statement on a dead connection with an
  // error and still call it open; the error itself tells.
  bool broken_ = false;
};

}  // namespace kastero::pg
