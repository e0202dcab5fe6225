/*
 * Runs a real PostgreSQL server for tests by driving initdb and pg_ctl as child processes.
 * Construction finds the programs, makes a temporary folder, starts the watchdog and only then
 * creates and starts the server, so there is something to clean up after from the first step on.
 * Every initdb and pg_ctl call the object makes itself goes through one helper that appends output
 * to a log and throws with the log's tail on failure. The databases handed out come back as libpq
 * addresses that name the socket folder, and each gets a new number from one counter.
 */
#include "support/pg_server.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "book/database_schema.hpp"
#include "book/pg_connection.hpp"

extern char** environ;

namespace kastero::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* default_programs = "/usr/lib/postgresql/15/bin";

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("test PostgreSQL server: " + what);
}

// Reads errno at the moment it is called, so code whose failure arrives as a return value has to
// store it in errno first, as run() does.
std::runtime_error system_failure(const std::string& what) {
  return failure(what + ": " + std::strerror(errno));
}

// The end of a log, for a message that says why a step failed.
std::string log_tail(const fs::path& log) {
  std::ifstream in(log);
  // The extra parentheses keep this from being parsed as a function declaration. A log that cannot
  // be opened gives an empty text.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t shown = 3000;
  // A log of 5000 bytes is shown from byte 2000 on.
  return text.size() > shown ? text.substr(text.size() - shown) : text;
}

std::string percent_encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // std::isalnum is undefined for a negative char, and hex needs an index from 0 to 15.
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

// A first attempt that fails is remembered by its message, and later calls throw that again
// instead of running initdb once more for each test. The static pointer destroys the server when
// the program exits normally.
PgServer& PgServer::shared() {
  static std::unique_ptr<PgServer> server;
  static std::string refusal;
  if (server) return *server;
  if (!refusal.empty()) throw std::runtime_error(refusal);
  try {
    // The constructor is private, which std::make_unique could not reach.
    server.reset(new PgServer);
  } catch (const std::exception& e) {
    refusal = e.what();
    throw;
  }
  return *server;
}

PgServer::PgServer() {
  const char* chosen = std::getenv("KASTERO_PG_BIN");
  programs_ = chosen != nullptr && *chosen != '\0' ? chosen : default_programs;
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (access((programs_ / program).c_str(), X_OK) != 0)
      throw failure(std::string(program) + " is not in " + programs_.string() +
                    ": install the PostgreSQL 15 server (Debian postgresql-15), or set "
                    "KASTERO_PG_BIN to the folder that holds initdb, pg_ctl and postgres");
  }
  as_postgres_ = geteuid() == 0;
  std::string pattern = (fs::temp_directory_path() / "kastero-pg-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself, so pattern is the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw system_failure("mkdtemp " + pattern);
  folder_ = pattern;
  data_ = folder_ / "data";
  // A constructor that throws gets no destructor call, so what was made so far has to be removed
  // here.
  try {
    if (as_postgres_) {
      const passwd* postgres = getpwnam("postgres");
      if (postgres == nullptr)
        throw failure("running as root, and there is no postgres user to run the server as");
      // mkdtemp gives the folder to root with access for its owner alone; without the change of
      // owner initdb, run as postgres, could not create the data folder in it.
      if (chown(folder_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
        throw system_failure("chown " + folder_.string());
    }
    start_watchdog();
    run("initdb",
        {"-D", data_.string(), "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C",
         "--no-sync"},
        folder_ / "initdb.log");
    start();
  } catch (...) {
    remove();
    throw;
  }
}

PgServer::~PgServer() {
  remove();
}

// The server stops before its files go. Closing the pipe then ends the watchdog's cat, and it must
// come before waitpid, which would otherwise wait for a shell that is itself still waiting.
void PgServer::remove() {
  if (running_) {
    try {
      stop_immediate();
    } catch (const std::exception&) {
      // The watchdog stops it once this program is gone.
    }
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  if (watchdog_pipe_ >= 0) {
    close(watchdog_pipe_);
    watchdog_pipe_ = -1;
    int status = 0;
    (void)waitpid(watchdog_, &status, 0);
  }
}

// A program that stops on a failed assertion still removes the server, in
// the destructor; one that crashes or is killed cannot. The watchdog, a
// shell of its own session, waits for the end of a pipe that only this
// program holds open, and then stops the server and removes the folder.
void PgServer::start_watchdog() {
  int ends[2];
  // Close-on-exec matters here: a shell or server that inherited the writing end would keep the
  // pipe open, and cat would never see its end.
  if (pipe2(ends, O_CLOEXEC) != 0) throw system_failure("pipe2");
  // Paths reach the script as $2 to $4 rather than inside its text, so they need no quoting of
  // their own. The commands are joined by semicolons, so the folder is removed even when pg_ctl
  // finds no server to stop.
  const std::string script =
      "cat >/dev/null; "
      "if [ \"$1\" = root ]; then runuser -u postgres -- \"$2\" stop -m immediate -D \"$3\"; "
      "else \"$2\" stop -m immediate -D \"$3\"; fi; rm -rf -- \"$4\"";
  std::vector<std::string> words = {"sh",
                                    "-c",
                                    script,
                                    "sh",
                                    as_postgres_ ? "root" : "user",
                                    (programs_ / "pg_ctl").string(),
                                    data_.string(),
                                    folder_.string()};
  // Built before fork, so that the child has only system calls to make before exec. The pointers
  // lead into words, which must stay unchanged until then.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();  // out of the reach of a signal to this program's group
    const int quiet = open("/dev/null", O_WRONLY);
    // The copies dup2 makes do not carry close-on-exec, so the shell keeps these three while the
    // pipe's original ends close.
    if (dup2(ends[0], 0) < 0 || quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(127);
    execv("/bin/sh", argv.data());
    // _exit runs no exit handlers or static destructors; a plain exit in the child could destroy
    // the parent's shared server.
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

void PgServer::run(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& log) const {
  std::vector<std::string> words;
  if (as_postgres_) words = {"runuser", "-u", "postgres", "--"};
  words.push_back((programs_ / program).string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The actions run in the order added: descriptor 1 is opened on the log before 2 is made a copy
  // of it. Appending lets successive pg_ctl calls share one log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The postgres user may not enter the test's working folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    errno = spawned;
    throw system_failure("cannot run " + words.front());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) throw system_failure("waitpid " + program);
  // A program ended by a signal counts as failed too, not only one with a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw failure(program + " " + (arguments.empty() ? "" : arguments.front()) + " failed:\n" +
                  log_tail(log));
}

// With -w pg_ctl returns once the server is ready, or fails after 120 seconds. The reason a server
// would not start is usually in its own log and not in pg_ctl's, so the message gets the tail of
// both.
void PgServer::start() {
  const fs::path log = folder_ / "server.log";
  try {
    run("pg_ctl",
        {"start", "-w", "-t", "120", "-D", data_.string(), "-l", log.string(), "-o",
         "-k " + folder_.string() +
             " -c listen_addresses='' -c fsync=on -c shared_buffers=16MB -c max_connections=40"},
        folder_ / "pg_ctl.log");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + "\nserver log:\n" + log_tail(log));
  }
  running_ = true;
}

void PgServer::stop_immediate() {
  run("pg_ctl", {"stop", "-m", "immediate", "-w", "-D", data_.string()}, folder_ / "pg_ctl.log");
  // Reached only when pg_ctl succeeded; after a failed stop the server still counts as running and
  // remove() tries again.
  running_ = false;
}

// The host is left out between the slashes and given as a parameter, where libpq takes a path
// beginning with a slash as a socket folder. The user comes last because as_role() cuts the
// address off there.
std::string PgServer::address(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + percent_encoded(folder_.string()) +
         "&user=postgres";
}

// Connects to the postgres database, since CREATE DATABASE has to be sent from one that already
// exists. The number is used up even if the creation fails; the first name is kastero_test_1.
std::string PgServer::fresh_database(const std::string& owner) {
  const std::string name = "kastero_test_" + std::to_string(++databases_);
  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
      PQconnectdb(address("postgres").c_str()), PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw failure(std::string("cannot connect: ") + PQerrorMessage(connection.get()));
  // A database name cannot be a bound parameter; this one is the
  // program's own counter.
  const std::unique_ptr<PGresult, decltype(&PQclear)> made(
      PQexec(connection.get(), ("CREATE DATABASE " + name + " OWNER " + owner).c_str()), PQclear);
  if (PQresultStatus(made.get()) != PGRES_COMMAND_OK)
    throw failure("CREATE DATABASE " + name + ": " + PQerrorMessage(connection.get()));
  return address(name);
}

// The set-up runs logged in as the owner, so what it creates belongs to that role. The address
// returned still logs in as postgres; as_role() turns it into the owner's.
std::string PgServer::fresh_book(bool server_dates, const std::string& owner) {
  const std::string made = fresh_database(owner);
  pg::Connection c;
  std::string why;
  db::Initialised done;
  if (!c.open(as_role(made, owner), why) || !db::initialise_book(c, done, why))
    throw failure("the book's set-up: " + why);
  if (!server_dates && !c.exec("UPDATE public.kastero_settings SET dates = 'client'").ok())
    throw failure("the book's settings: " + c.error());
  return made;
}

// Replaces everything from the last &user= on: an address ending in &user=postgres ends in
// &user=clerk for the role clerk. Without a user parameter one is appended, which needs a query
// part already there.
std::string PgServer::as_role(const std::string& address, const std::string& role) {
  const std::string user = "&user=";
  const std::size_t at = address.rfind(user);
  return at == std::string::npos ? address + user + role : address.substr(0, at) + user + role;
}

}  // namespace kastero::testing
