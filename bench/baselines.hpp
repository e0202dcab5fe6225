#pragma once
// What the books' saves are set against in the same run: pgbench's TPC-B
// clients on the same server, and SQLite in WAL mode with synchronous=FULL
// doing the same deposit on the same disk.

#include <cstdint>
#include <filesystem>
#include <string>

#include "fleet.hpp"
#include "pg_servers.hpp"

namespace kastero::bench {

// pgbench -i at `scale` into `database` (made first).
Ran init_pgbench(const std::filesystem::path& pgbench, const PgServer& server,
                 const std::string& database, int scale, const std::filesystem::path& log);

// The built-in TPC-B script with `clients` clients, one thread each, for
// the warm-up and the window and a second over; the figures from its
// per-transaction log, over the same window as a fleet's: from the start
// of its first transaction, the warm-up left out. `command` is set to the
// command line run, `reported_tps` to pgbench's own figure.
RunFigures run_pgbench(const std::filesystem::path& pgbench, const PgServer& server,
                       const std::string& database, int clients, const Timing& timing,
                       const std::filesystem::path& scratch, std::string& command,
                       double& reported_tps);

// A SQLite database file in WAL mode holding the folder's accounts and
// entries, in tables shaped as the book's.
void make_sqlite_book(const std::filesystem::path& file, const std::filesystem::path& folder);

// A counter's deposits on `account`, on its own connection to the file
// (synchronous=FULL, a minute's busy timeout): read the account, add an
// entry, update the balance, in one transaction begun IMMEDIATE.
Save sqlite_deposits(const std::filesystem::path& file, int32_t account);

}  // namespace kastero::bench
