#pragma once
// Two PostgreSQL servers of a test's own, a primary and its synchronous
// standby, as a bank runs the book on two machines: each in a folder of
// its own under one temporary folder, listening on a Unix socket there and
// on no TCP port. The standby is a base backup of the primary
// (pg_basebackup -R), streaming from it, and the primary's commits wait
// for it (synchronous_standby_names). The steps of a failover are an
// operator's: stop the primary, promote the standby, bring the old primary
// back as the new one's standby. As root every server program runs as the
// postgres system user (initdb refuses root); a watchdog stops both and
// removes the folder however the test program ends.

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace kastero::testing {

class PgPair {
 public:
  // The two machines; which is the primary changes with each failover.
  enum Machine { a = 0, b = 1 };

  // Makes and starts both, a the primary and b its synchronous standby.
  // Throws std::runtime_error telling why when it cannot (the server
  // programs missing, say). `durable`: each commit flushed to its disk, as
  // a bank's servers run, for what is measured; else left to the system.
  explicit PgPair(bool durable = false);
  ~PgPair();
  PgPair(const PgPair&) = delete;
  PgPair& operator=(const PgPair&) = delete;

  Machine primary() const { return primary_; }
  Machine standby() const { return primary_ == a ? b : a; }
  // The name the machine goes by as a standby (its application_name).
  static std::string name(Machine m) { return m == a ? "kastero_a" : "kastero_b"; }
  const std::filesystem::path& socket_folder(Machine m) const { return machines_[m].folder; }
  const std::filesystem::path& data(Machine m) const { return machines_[m].data; }

  // The address a counter is given: both socket folders, the server that
  // takes writes wanted. `first` is listed first.
  std::string address(const std::string& database, Machine first = a,
                      const char* target = "read-write") const;
  // One machine's own address.
  std::string address_of(Machine m, const std::string& database) const;

  // A new database on the primary holding an empty book made as
  // kastero-files init makes it, the counters' dates taken as they send
  // them; on the standby too before this returns. Its name.
  std::string fresh_book();

  // pg_ctl start and stop (-m immediate: every backend killed on the
  // spot, as a machine that goes down would leave it).
  void start(Machine m);
  void stop(Machine m, const char* mode = "immediate");
  bool running(Machine m) const { return machines_[m].running; }
  // standby.signal in the machine's data folder: started, it is a standby
  // whatever it was, as the first step of bringing an old primary back.
  void put_standby_signal(Machine m);
  // pg_ctl promote: the standby takes writes, alone until a standby joins.
  void promote();
  // The machine, stopped, back as the standby of the primary: rewound to
  // the primary's history by pg_rewind, or made again from a base backup;
  // its own synchronous setting cleared (it waits for no one once it is
  // promoted in turn); started; the primary's commits waiting for it
  // again. Returns once it holds everything the primary has.
  enum class Rejoin { rewind, base_backup };
  void rejoin(Machine m, Rejoin how = Rejoin::rewind);
  // The primary's commits wait for its standby, or for nothing (as an
  // operator who must go on without the standby sets it).
  void set_synchronous(bool on);
  // Waits until the standby has replayed all that the primary has written:
  // what a read on the standby shows is what the primary holds.
  void wait_for_standby();

  // Runs SQL on the machine's database as the server's administrator, its
  // parameters bound as text: the first column of the first row, empty
  // when there is none. Throws when it fails.
  std::string sql(Machine m, const std::string& statement,
                  const std::vector<std::string>& params = {},
                  const std::string& database = "postgres") const;

 private:
  struct Server {
    std::filesystem::path folder;  // its socket's
    std::filesystem::path data;
    bool running = false;
  };

  void run(const std::string& program, const std::vector<std::string>& arguments,
           const std::filesystem::path& log) const;
  void base_backup(Machine m);
  void start_watchdog();
  void remove();

  std::filesystem::path programs_;
  std::filesystem::path root_;
  std::array<Server, 2> machines_;
  Machine primary_ = a;
  bool as_postgres_ = false;
  int databases_ = 0;
  int watchdog_pipe_ = -1;
  pid_t watchdog_ = -1;
};

}  // namespace kastero::testing
