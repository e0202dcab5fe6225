# A PostgreSQL server of a test's own, for the end-to-end tests: made with
# initdb in the test's folder, on a Unix socket there and no TCP, asking
# every client for its password. As root it runs as the postgres user.
# Source after lib.sh; PGHOST names its socket folder once started.

pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return; }
  done
  command -v initdb >/dev/null && dirname "$(command -v initdb)"
}

PG_ADMIN_PASSWORD=admin-of-the-test
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start_pg_server() {
  PG_BIN=$(pg_bin)
  [ -n "$PG_BIN" ] || fail "no initdb: install postgresql"
  PG_DIR=$WORK/pg
  mkdir -p "$PG_DIR"
  [ "$(id -u)" = 0 ] && chown postgres "$PG_DIR" && chmod 755 "$WORK"
  printf '%s\n' "$PG_ADMIN_PASSWORD" >"$PG_DIR/pw"
  [ "$(id -u)" = 0 ] && chown postgres "$PG_DIR/pw"
  as_server "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres --pwfile="$PG_DIR/pw" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync \
    >"$PG_DIR/initdb.log" 2>&1 || fail "initdb: $(tail -3 "$PG_DIR/initdb.log")"
  as_server "$PG_BIN/pg_ctl" start -w -D "$PG_DIR/data" -l "$PG_DIR/server.log" \
    -o "-k $PG_DIR -c listen_addresses='' -c fsync=off" >/dev/null ||
    fail "the server did not start: $(tail -3 "$PG_DIR/server.log")"
  export PGHOST=$PG_DIR
  trap 'stop_pg_server; cleanup' EXIT
}

stop_pg_server() {
  [ -n "${PG_DIR:-}" ] && as_server "$PG_BIN/pg_ctl" stop -m immediate -D "$PG_DIR/data" >/dev/null 2>&1
  return 0
}

# psql as the server's administrator.
admin_psql() {
  PGPASSWORD=$PG_ADMIN_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -U postgres -d postgres "$@"
}
