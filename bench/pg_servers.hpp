#pragma once
// The PostgreSQL servers of one benchmark run: each made with initdb in a
// folder of its own under one temporary folder, listening on a Unix socket
// there and on no TCP port, with the settings the run states. As root every
// server program runs as the postgres system user (initdb refuses root).
// A watchdog stops every server and removes the folder when the program
// ends, however it ends.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kastero::bench {

// The output and status of a program run to its end.
struct Ran {
  int status = -1;  // the exit status, or -1 when it did not exit by itself
  std::string output;
  double seconds = 0;      // from the start to the end, wall clock
  double cpu_seconds = 0;  // user and system, of it and what it waited for
  long peak_rss_kb = 0;
  bool ok() const { return status == 0; }
};

// Runs `words` (a program and its arguments) with stdin from /dev/null,
// stdout and stderr together into `log` (stdout into `out` instead when
// given), in `folder`, and waits for it.
Ran run_program(const std::vector<std::string>& words, const std::filesystem::path& log,
                const std::filesystem::path& folder = "/", const std::filesystem::path& out = {});

class PgServers;

class PgServer {
 public:
  const std::string& name() const { return name_; }
  const std::filesystem::path& socket_folder() const { return folder_; }
  const std::filesystem::path& data() const { return data_; }
  std::string address(const std::string& database) const;
  bool running() const { return running_; }

  // pg_ctl start -w with the settings (name=value each); throws with the
  // end of the server's log when it does not come up.
  void start(const std::vector<std::string>& settings);
  void stop(const char* mode);  // pg_ctl stop -m mode -w
  void promote();               // pg_ctl promote -w
  // Runs SQL on the server's postgres database; the first column of the
  // first row of its answer, when it has one. Throws when it fails.
  std::string sql(const std::string& statement, const std::string& database = "postgres") const;

 private:
  friend class PgServers;
  PgServer(const PgServers& servers, std::string name);
  Ran run(const std::string& program, const std::vector<std::string>& arguments) const;

  const PgServers& servers_;
  std::string name_;
  std::filesystem::path folder_;
  std::filesystem::path data_;
  std::vector<std::string> settings_;
  bool running_ = false;
};

class PgServers {
 public:
  // `programs` holds initdb, pg_ctl and postgres; throws telling what is
  // missing.
  explicit PgServers(std::filesystem::path programs);
  ~PgServers();
  PgServers(const PgServers&) = delete;
  PgServers& operator=(const PgServers&) = delete;

  // A new server, made with initdb; not started.
  PgServer& make(const std::string& name);
  // A new standby of `primary`: pg_basebackup -R of it, streaming; not
  // started; a replication slot of its name on the primary keeps the WAL
  // it has yet to receive.
  PgServer& make_standby(const std::string& name, const PgServer& primary);
  // Stops and removes a server and its folder; `server` is gone after.
  void remove(PgServer& server);

  const std::filesystem::path& programs() const { return programs_; }
  const std::filesystem::path& root() const { return root_; }
  bool as_postgres() const { return as_postgres_; }
  std::string version() const { return version_; }

 private:
  void start_watchdog();
  PgServer& add(const std::string& name);

  std::filesystem::path programs_;
  std::filesystem::path root_;
  bool as_postgres_ = false;
  std::string version_;
  std::vector<PgServer*> servers_;
  int watchdog_pipe_ = -1;
  pid_t watchdog_ = -1;
};

}  // namespace kastero::bench
