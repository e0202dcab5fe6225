#pragma once
// A PostgreSQL server of a test program's own: made in a temporary folder
// with initdb, listening on a Unix socket there and nowhere else, started
// once for the whole program and removed with everything in it at the end.
// As root the server runs as the postgres system user (initdb refuses
// root).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kastero::testing {

class PgServer {
 public:
  // The program's server, started on first use. Throws std::runtime_error
  // telling why when it cannot be (the server programs missing, say), and
  // the same again on every later call.
  static PgServer& shared();

  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // A new empty database, and its libpq address; `owner` owns it.
  std::string fresh_database(const std::string& owner = "postgres");
  // A new database that holds an empty book, made as kastero-files init
  // makes it. Unless told otherwise the book takes the counters' dates as
  // they send them, so that a test's date is the saves' date.
  std::string fresh_book(bool server_dates = false, const std::string& owner = "postgres");
  // The same address, for another login role.
  static std::string as_role(const std::string& address, const std::string& role);
  std::string address(const std::string& database) const;
  const std::filesystem::path& socket_folder() const { return folder_; }

  // pg_ctl stop -m immediate: every backend killed on the spot, as a
  // server that goes down would; start() brings it back through recovery.
  void stop_immediate();
  void start();

 private:
  PgServer();
  void run(const std::string& program, const std::vector<std::string>& arguments,
           const std::filesystem::path& log) const;
  void start_watchdog();
  void remove();

  std::filesystem::path programs_;
  std::filesystem::path folder_;
  std::filesystem::path data_;
  bool as_postgres_ = false;
  bool running_ = false;
  int databases_ = 0;
  int watchdog_pipe_ = -1;
  pid_t watchdog_ = -1;
};

}  // namespace kastero::testing
