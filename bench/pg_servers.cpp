/*
 * Makes throwaway PostgreSQL servers under one temporary folder, by running the server's own
 * programs as child processes, and queries them with libpq over Unix sockets. The set owns the
 * folder and the server objects; a server keeps its data, socket and logs in a subfolder of its
 * own. It is first made by initdb, or copied from a running primary, then started, and can be
 * stopped, promoted or removed. A failed start, stop or copy becomes an exception that carries the
 * program's output. When this program is root, the servers run as the postgres user, and a
 * watchdog shell cleans up if this program dies.
 */
#include "pg_servers.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace kastero::bench {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string tail(const std::string& text, std::size_t shown = 3000) {
  return text.size() > shown ? text.substr(text.size() - shown) : text;
}

// A byte outside the kept set becomes % and two hex digits: a blank, 0x20, gives %20.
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

}  // namespace

// Runs a program to its end. Standard output joins standard error in log unless out names a file,
// and then ran.output holds standard error alone. words must not be empty, and log is overwritten
// by each run.
Ran run_program(const std::vector<std::string>& words, const fs::path& log, const fs::path& folder,
                const fs::path& out) {
  std::vector<std::string> owned = words;
  std::vector<char*> argv;
  for (std::string& word : owned) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child carries these actions out in order: log is opened before standard output is made its
  // copy, and before the change of folder, so a relative log path counts from the caller's folder.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out.empty())
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The postgres user may not enter the benchmark's working folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (spawned != 0) {
    ran.output = "cannot run " + words.front() + ": " + std::strerror(spawned);
    return ran;
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this child and of descendants it waited for, not of a server that
  // pg_ctl leaves running.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  ran.peak_rss_kb = usage.ru_maxrss;
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.output = read_text(log);
  return ran;
}

// ------------------------------------------------------------ one server

PgServer::PgServer(const PgServers& servers, std::string name)
    : servers_(servers),
      name_(std::move(name)),
      folder_(servers.root() / name_),
      data_(folder_ / "data") {}

// As root the command becomes runuser -u postgres -- and the program's full path. The log is named
// after the program, so a pg_ctl stop overwrites the log of the pg_ctl start.
Ran PgServer::run(const std::string& program, const std::vector<std::string>& arguments) const {
  std::vector<std::string> words;
  if (servers_.as_postgres()) words = {"runuser", "-u", "postgres", "--"};
  words.push_back((servers_.programs() / program).string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_program(words, folder_ / (program + ".log"), folder_);
}

// A host that begins with a slash makes libpq use the Unix socket in that folder, where start puts
// it with -k. The database name goes in unencoded, so it must hold no character special in a URI.
std::string PgServer::address(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + percent_encoded(folder_.string()) +
         "&user=postgres";
}

// Waits up to 300 seconds until the server is ready. Without TCP, servers can share one port
// number, as their sockets lie in different folders.
void PgServer::start(const std::vector<std::string>& settings) {
  const fs::path log = folder_ / "server.log";
  // No blank in any value: pg_ctl hands the options to a shell.
  std::string options = "-k " + folder_.string() + " -c listen_addresses=''";
  for (const std::string& setting : settings) options += " -c " + setting;
  const Ran ran = run("pg_ctl", {"start", "-w", "-t", "300", "-D", data_.string(), "-l",
                                 log.string(), "-o", options});
  if (!ran.ok())
    throw std::runtime_error("server " + name_ + " does not start:\n" + tail(ran.output) +
                             "\nserver log:\n" + tail(read_text(log)));
  settings_ = settings;
  running_ = true;
}

// If pg_ctl fails, running_ stays true, so the set's destructor tries once more.
void PgServer::stop(const char* mode) {
  const Ran ran = run("pg_ctl", {"stop", "-m", mode, "-w", "-t", "300", "-D", data_.string()});
  if (!ran.ok()) throw std::runtime_error("server " + name_ + " does not stop:\n" + ran.output);
  running_ = false;
}

void PgServer::promote() {
  const Ran ran = run("pg_ctl", {"promote", "-w", "-t", "300", "-D", data_.string()});
  if (!ran.ok()) throw std::runtime_error("server " + name_ + " is not promoted:\n" + ran.output);
}

// Opens a connection for this one call and returns the first field of the first row as text. A
// command without rows, an empty result and an SQL NULL all give an empty string.
std::string PgServer::sql(const std::string& statement, const std::string& database) const {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(address(database).c_str()),
                                                       PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + name_ + ": " + PQerrorMessage(c.get()));
  const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), statement.c_str()),
                                                        PQclear);
  const ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(statement + " on " + name_ + ": " + PQerrorMessage(c.get()));
  if (status == PGRES_TUPLES_OK && PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0)
    return PQgetvalue(r.get(), 0, 0);
  return {};
}

// ------------------------------------------------------------ the set

PgServers::PgServers(fs::path programs) : programs_(std::move(programs)) {
  for (const char* program : {"initdb", "pg_ctl", "postgres", "pg_basebackup"}) {
    if (access((programs_ / program).c_str(), X_OK) != 0)
      throw std::runtime_error(std::string(program) + " is not in " + programs_.string() +
                               ": install the PostgreSQL server (Debian postgresql-15), or give "
                               "--pg-bin or KASTERO_PG_BIN the folder that holds initdb");
  }
  // PostgreSQL refuses to run as root.
  as_postgres_ = geteuid() == 0;
  std::string pattern = (fs::temp_directory_path() / "kastero-counters-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  root_ = pattern;
  // mkdtemp makes the folder with mode 0700, so the postgres user could not enter it while root
  // owns it.
  if (as_postgres_) {
    const passwd* postgres = getpwnam("postgres");
    if (postgres == nullptr)
      throw std::runtime_error("running as root, and there is no postgres user to run the server");
    if (chown(root_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
      throw std::runtime_error("chown " + root_.string() + ": " + std::strerror(errno));
  }
  // Needs root_ and as_postgres_ set, and comes before a server can be added, so that none goes
  // unwatched.
  start_watchdog();
  const Ran ran =
      run_program({(programs_ / "postgres").string(), "--version"}, root_ / "version.log", root_);
  version_ = ran.output;
  while (!version_.empty() && std::isspace(static_cast<unsigned char>(version_.back())))
    version_.pop_back();
}

PgServers::~PgServers() {
  for (PgServer* server : servers_) {
    if (server->running()) {
      try {
        server->stop("immediate");
      } catch (const std::exception&) {
        // The watchdog stops it once this program is gone.
      }
    }
    delete server;
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  if (watchdog_pipe_ >= 0) {
    // The close comes before waitpid: the watchdog's cat ends on it, and waiting first would hang.
    close(watchdog_pipe_);
    int status = 0;
    (void)waitpid(watchdog_, &status, 0);
  }
}

PgServer& PgServers::add(const std::string& name) {
  auto* server = new PgServer(*this, name);
  servers_.push_back(server);
  fs::create_directories(server->folder_);
  if (as_postgres_) {
    const passwd* postgres = getpwnam("postgres");
    if (postgres == nullptr || chown(server->folder_.c_str(), postgres->pw_uid, postgres->pw_gid))
      throw std::runtime_error("chown " + server->folder_.string());
  }
  return *server;
}

// The server is made but not started. Trust authentication lets sql connect without a password.
PgServer& PgServers::make(const std::string& name) {
  PgServer& server = add(name);
  // --no-sync spares only initdb's own flush of the new files; the server
  // then runs with fsync on.
  const Ran ran = server.run("initdb", {"-D", server.data_.string(), "-U", "postgres", "-A",
                                        "trust", "-E", "UTF8", "--locale=C", "--no-sync"});
  if (!ran.ok()) throw std::runtime_error("initdb " + name + " failed:\n" + tail(ran.output));
  return server;
}

// primary must be running, as the copy goes through its socket. -R writes the settings that make
// the copy start as its standby, and -C -S creates a replication slot called name on the primary,
// so name must be a valid slot name (lower-case letters, digits, underscores) not yet used there.
// The standby is left stopped.
PgServer& PgServers::make_standby(const std::string& name, const PgServer& primary) {
  PgServer& server = add(name);
  const Ran ran = server.run("pg_basebackup",
                             {"-D", server.data_.string(), "-h", primary.folder_.string(), "-U",
                              "postgres", "-X", "stream", "-c", "fast", "-R", "-C", "-S", name});
  if (!ran.ok())
    throw std::runtime_error("pg_basebackup " + name + " failed:\n" + tail(ran.output));
  return server;
}

// The caller's reference is invalid afterwards. If the stop throws, the server stays in the set.
void PgServers::remove(PgServer& server) {
  if (server.running()) server.stop("immediate");
  std::erase(servers_, &server);
  std::error_code ignored;
  fs::remove_all(server.folder_, ignored);
  delete &server;
}

// A program that crashes or is killed cannot stop its servers. The
// watchdog, a shell of its own session, waits for the end of a pipe that
// only this program holds open, then stops every server under the folder
// and removes it.
void PgServers::start_watchdog() {
  int ends[2];
  // Close-on-exec keeps the write end out of the programs started later; a server that held a copy
  // would keep the pipe open after this program is gone.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string script =
      "cat >/dev/null; for d in \"$4\"/*/data; do [ -d \"$d\" ] || continue; "
      "if [ \"$1\" = root ]; then runuser -u postgres -- \"$2\" stop -m immediate -D \"$d\"; "
      "else \"$2\" stop -m immediate -D \"$d\"; fi; done; rm -rf -- \"$4\"";
  // The word after the script is $0, so $1 is root or user, $2 pg_ctl and $4 the folder; passed as
  // arguments, the paths need no quoting inside the script.
  std::vector<std::string> words = {"sh",
                                    "-c",
                                    script,
                                    "sh",
                                    as_postgres_ ? "root" : "user",
                                    (programs_ / "pg_ctl").string(),
                                    "unused",
                                    root_.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // out of the reach of a signal to this program's group
    const int quiet = open("/dev/null", O_WRONLY);
    // Copies made by dup2 lack close-on-exec and survive execv, while the child's own write end is
    // closed by it; otherwise cat would never see the pipe end.
    if (dup2(ends[0], 0) < 0 || quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(127);
    execv("/bin/sh", argv.data());
    _exit(127);
  }
  close(ends[0]);
  if (child < 0) {
    close(ends[1]);
    throw std::runtime_error("fork failed");
  }
  watchdog_ = child;
  watchdog_pipe_ = ends[1];
}

}  // namespace kastero::bench
