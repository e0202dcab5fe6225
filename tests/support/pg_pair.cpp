#include "support/pg_pair.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "book/database_schema.hpp"
#include "book/pg_connection.hpp"

extern char** environ;

namespace kastero::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* default_programs = "/usr/lib/postgresql/15/bin";

// Every server of the pair alike, in the primary's configuration file,
// which its standby's base backup copies and pg_rewind's own recovery run
// reads. Unless durable, fsync is off: a server stopped with -m immediate
// loses none of what it wrote to the system, and what the tests ask is
// what each server holds, not what a disk keeps. pg_rewind needs the hints
// in the WAL, and the old primary's WAL back to the checkpoint before the
// two parted: it is kept for two checkpoints' worth and more.
constexpr const char* configuration =
    "listen_addresses = ''\nwal_log_hints = on\nmax_wal_size = 256MB\nwal_keep_size = 1GB\n";
constexpr const char* quick = "fsync = off\nshared_buffers = 16MB\nmax_connections = 60\n";
constexpr const char* durable_settings =
    "fsync = on\nshared_buffers = 128MB\nmax_connections = 100\n";

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("test PostgreSQL pair: " + what);
}

std::runtime_error system_failure(const std::string& what) {
  return failure(what + ": " + std::strerror(errno));
}

std::string log_tail(const fs::path& log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t shown = 3000;
  return text.size() > shown ? text.substr(text.size() - shown) : text;
}

std::string percent_encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

// Polls every 20 ms for up to two minutes; throws telling what never came.
void wait_until(const std::function<bool()>& condition, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) throw failure("gave up waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

PgPair::PgPair(bool durable) {
  const char* chosen = std::getenv("KASTERO_PG_BIN");
  programs_ = chosen != nullptr && *chosen != '\0' ? chosen : default_programs;
  for (const char* program : {"initdb", "pg_ctl", "postgres", "pg_basebackup", "pg_rewind"}) {
    if (access((programs_ / program).c_str(), X_OK) != 0)
      throw failure(std::string(program) + " is not in " + programs_.string() +
                    ": install the PostgreSQL 15 server (Debian postgresql-15), or set "
                    "KASTERO_PG_BIN to the folder that holds initdb, pg_ctl and postgres");
  }
  as_postgres_ = geteuid() == 0;
  std::string pattern = (fs::temp_directory_path() / "kastero-pair-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw system_failure("mkdtemp " + pattern);
  root_ = pattern;
  try {
    const passwd* postgres = as_postgres_ ? getpwnam("postgres") : nullptr;
    if (as_postgres_ && postgres == nullptr)
      throw failure("running as root, and there is no postgres user to run the servers as");
    for (const Machine m : {a, b}) {
      machines_[m].folder = root_ / (m == a ? "a" : "b");
      machines_[m].data = machines_[m].folder / "data";
    }
    for (const fs::path& folder : {root_, machines_[a].folder, machines_[b].folder}) {
      fs::create_directories(folder);
      if (as_postgres_ && chown(folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
        throw system_failure("chown " + folder.string());
    }
    start_watchdog();
    run("initdb",
        {"-D", machines_[a].data.string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
         "--locale=C", "--no-sync"},
        root_ / "initdb.log");
    std::ofstream(machines_[a].data / "postgresql.conf", std::ios::app)
        << configuration << (durable ? durable_settings : quick);
    start(a);
    base_backup(b);
    start(b);
    set_synchronous(true);
  } catch (...) {
    remove();
    throw;
  }
}

PgPair::~PgPair() {
  remove();
}

void PgPair::remove() {
  for (const Machine m : {a, b}) {
    if (!machines_[m].running) continue;
    try {
      stop(m);
    } catch (const std::exception&) {
      // The watchdog stops it once this program is gone.
    }
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  if (watchdog_pipe_ >= 0) {
    close(watchdog_pipe_);
    watchdog_pipe_ = -1;
    int status = 0;
    (void)waitpid(watchdog_, &status, 0);
  }
}

// A shell of its own session waits for the end of a pipe that only this
// program holds open, then stops every server of the pair and removes the
// folder: a program that crashes or is killed leaves nothing running.
void PgPair::start_watchdog() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw system_failure("pipe2");
  const std::string script =
      "cat >/dev/null; for d in \"$3\"/*/data; do [ -d \"$d\" ] || continue; "
      "if [ \"$1\" = root ]; then runuser -u postgres -- \"$2\" stop -m immediate -D \"$d\"; "
      "else \"$2\" stop -m immediate -D \"$d\"; fi; done; rm -rf -- \"$3\"";
  std::vector<std::string> words = {"sh",
                                    "-c",
                                    script,
                                    "sh",
                                    as_postgres_ ? "root" : "user",
                                    (programs_ / "pg_ctl").string(),
                                    root_.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // out of the reach of a signal to this program's group
    const int quiet = open("/dev/null", O_WRONLY);
    if (dup2(ends[0], 0) < 0 || quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(127);
    execv("/bin/sh", argv.data());
    _exit(127);
  }
  close(ends[0]);
  if (child < 0) {
    close(ends[1]);
    throw system_failure("fork");
  }
  watchdog_ = child;
  watchdog_pipe_ = ends[1];
}

void PgPair::run(const std::string& program, const std::vector<std::string>& arguments,
                 const fs::path& log) const {
  std::vector<std::string> words;
  if (as_postgres_) words = {"runuser", "-u", "postgres", "--"};
  words.push_back((programs_ / program).string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The postgres user may not enter the test's working folder.
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    throw system_failure("cannot run " + words.front());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) throw system_failure("waitpid " + program);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw failure(program + " " + (arguments.empty() ? "" : arguments.front()) + " failed:\n" +
                  log_tail(log));
}

void PgPair::start(Machine m) {
  Server& s = machines_[m];
  const fs::path log = s.folder / "server.log";
  try {
    run("pg_ctl",
        {"start", "-w", "-t", "120", "-D", s.data.string(), "-l", log.string(), "-o",
         "-k " + s.folder.string()},
        s.folder / "pg_ctl.log");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + "\nserver log:\n" + log_tail(log));
  }
  s.running = true;
}

void PgPair::stop(Machine m, const char* mode) {
  Server& s = machines_[m];
  run("pg_ctl", {"stop", "-m", mode, "-w", "-t", "120", "-D", s.data.string()},
      s.folder / "pg_ctl.log");
  s.running = false;
}

void PgPair::put_standby_signal(Machine m) {
  const fs::path signal = machines_[m].data / "standby.signal";
  std::ofstream{signal};
  const passwd* postgres = as_postgres_ ? getpwnam("postgres") : nullptr;
  if (postgres != nullptr && chown(signal.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
    throw system_failure("chown " + signal.string());
}

void PgPair::promote() {
  const Machine m = standby();
  run("pg_ctl", {"promote", "-w", "-t", "120", "-D", machines_[m].data.string()},
      machines_[m].folder / "pg_ctl.log");
  primary_ = m;
}

void PgPair::base_backup(Machine m) {
  std::error_code ignored;
  fs::remove_all(machines_[m].data, ignored);
  run("pg_basebackup",
      {"-D", machines_[m].data.string(), "-h", machines_[primary_].folder.string(), "-U",
       "postgres", "-X", "stream", "-c", "fast", "-R", "-d", "application_name=" + name(m)},
      machines_[m].folder / "pg_basebackup.log");
}

void PgPair::rejoin(Machine m, Rejoin how) {
  if (m == primary_ || machines_[m].running) throw failure("only a stopped standby rejoins");
  if (how == Rejoin::rewind) {
    // pg_rewind puts a server that went down right first (its recovery
    // run alone), then takes from the primary what differs since their
    // histories parted; -R makes it the primary's standby. It reads the
    // primary's history from its control file, which a promotion brings
    // up to date only at the next checkpoint.
    sql(primary_, "CHECKPOINT");
    run("pg_rewind",
        {"-D", machines_[m].data.string(), "--source-server",
         "host=" + machines_[primary_].folder.string() +
             " user=postgres dbname=postgres application_name=" + name(m),
         "-R"},
        machines_[m].folder / "pg_rewind.log");
  } else {
    base_backup(m);
  }
  start(m);
  // It kept the setting it had as a primary, or took its primary's.
  sql(m, "ALTER SYSTEM RESET synchronous_standby_names");
  sql(m, "SELECT pg_catalog.pg_reload_conf()");
  set_synchronous(true);
  wait_for_standby();
}

void PgPair::set_synchronous(bool on) {
  const std::string names = on ? name(standby()) : "";
  // Names of the pair's own; ALTER SYSTEM takes no parameters.
  sql(primary_, "ALTER SYSTEM SET synchronous_standby_names = '" + names + "'");
  sql(primary_, "SELECT pg_catalog.pg_reload_conf()");
  wait_until([&] { return sql(primary_, "SHOW synchronous_standby_names") == names; },
             "the primary's new setting");
  if (on)
    wait_until(
        [&] {
          return sql(primary_,
                     "SELECT count(*) FROM pg_catalog.pg_stat_replication"
                     " WHERE application_name = $1 AND sync_state = 'sync'",
                     {names}) == "1";
        },
        "the standby to be synchronous");
}

void PgPair::wait_for_standby() {
  const std::string written = sql(primary_, "SELECT pg_catalog.pg_current_wal_lsn()::text");
  wait_until(
      [&] {
        return sql(primary_,
                   "SELECT count(*) FROM pg_catalog.pg_stat_replication"
                   " WHERE application_name = $1 AND replay_lsn >= $2::pg_lsn",
                   {name(standby()), written}) == "1";
      },
      "the standby to replay up to " + written);
}

std::string PgPair::address(const std::string& database, Machine first, const char* target) const {
  const Machine second = first == a ? b : a;
  return "postgresql:///" + database + "?host=" + percent_encoded(machines_[first].folder) + "," +
         percent_encoded(machines_[second].folder) +
         "&user=postgres&target_session_attrs=" + target;
}

std::string PgPair::address_of(Machine m, const std::string& database) const {
  return "postgresql:///" + database + "?host=" + percent_encoded(machines_[m].folder) +
         "&user=postgres";
}

std::string PgPair::sql(Machine m, const std::string& statement,
                        const std::vector<std::string>& params, const std::string& database) const {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
      PQconnectdb(address_of(m, database).c_str()), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw failure("cannot connect to " + name(m) + ": " + PQerrorMessage(connection.get()));
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(connection.get(), statement.c_str(), static_cast<int>(values.size()), nullptr,
                   values.data(), nullptr, nullptr, 0),
      PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw failure(statement + " on " + name(m) + ": " + PQerrorMessage(connection.get()));
  return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
}

std::string PgPair::fresh_book() {
  const std::string database = "kastero_pair_" + std::to_string(++databases_);
  // A database name cannot be a bound parameter; this one is the pair's
  // own counter.
  sql(primary_, "CREATE DATABASE " + database);
  pg::Connection c;
  std::string why;
  db::Initialised done;
  if (!c.open(address_of(primary_, database), why) || !db::initialise_book(c, done, why))
    throw failure("the book's set-up: " + why);
  if (!c.exec("UPDATE public.kastero_settings SET dates = 'client'").ok())
    throw failure("the book's settings: " + c.error());
  wait_for_standby();
  return database;
}

}  // namespace kastero::testing
