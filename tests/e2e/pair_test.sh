# The README's steps for a book on a pair, run as written on two "machines"
# of the test's own (each a server with its own socket folder), and a
# counter at a terminal through them: a save waits for a lost standby and
# says so on the bottom row, Ctrl-C, SIGTERM and a hang-up end the program
# while it waits, a save under way when the primary stops goes on by itself
# once the standby is promoted, and the old primary, rewound and then made
# again, serves the back office as the new standby.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pg_lib.sh"
FILES=$(readlink -f "${2:?usage: $0 kastero kastero-files}")
README=$(dirname "$0")/../../README.md

setup_block() {
  awk -v mark="<!-- set-up: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^<!-- end of set-up -->/ { exit }
    on && !/^```/ { print }' "$README"
}

PG_BIN=$(pg_bin)
[ -n "$PG_BIN" ] || fail "no initdb: install postgresql"
ME=postgres  # the servers' superuser, whoever runs them
HOME_OF_POSTGRES=$WORK/postgres-home
mkdir -p "$HOME_OF_POSTGRES"
printf '*:*:*:postgres:%s\n' "$PG_ADMIN_PASSWORD" >"$HOME_OF_POSTGRES/.pgpass"
chmod 600 "$HOME_OF_POSTGRES/.pgpass"
[ "$(id -u)" = 0 ] && chmod 755 "$WORK" && chown -R postgres "$HOME_OF_POSTGRES"

# A machine: its data folder, its socket folder, and a pg_ctl that starts
# its server there and on no TCP port, as the machine's own configuration
# would.
make_machine() {
  local m=$WORK/$1
  mkdir -p "$m/sockets" "$m/bin"
  cat >"$m/bin/pg_ctl" <<SCRIPT
#!/bin/sh
case "\$1" in
  start|restart) exec '$PG_BIN/pg_ctl' "\$@" -w -l '$m/server.log' -o "-k $m/sockets -c listen_addresses=''" ;;
esac
exec '$PG_BIN/pg_ctl' "\$@"
SCRIPT
  chmod 755 "$m/bin/pg_ctl"
  [ "$(id -u)" = 0 ] && chown -R postgres "$m"
}
make_machine bank1
make_machine bank2
SOCKETS1=$WORK/bank1/sockets
SOCKETS2=$WORK/bank2/sockets

# A block of the README as the server's user on a machine.
on() {
  local machine=$1 block=$2 text
  text=$(setup_block "$block")
  [ -n "$text" ] || fail "the README has no set-up block '$block'"
  as_server env HOME="$HOME_OF_POSTGRES" PATH="$WORK/$machine/bin:$PG_BIN:$PATH" \
    PGHOST="$WORK/$machine/sockets" PGDATA="$WORK/$machine/data" PGUSER="$ME" \
    PRIMARY="$SOCKETS1" NEW_PRIMARY="$SOCKETS2" \
    bash -euo pipefail -c "$text" >>"$WORK/$machine/steps.log" 2>&1 ||
    fail "'$block' on $machine failed: $(tail -5 "$WORK/$machine/steps.log")"
}
psql_on() {
  local machine=$1
  shift
  as_server env HOME="$HOME_OF_POSTGRES" psql -X -q -v ON_ERROR_STOP=1 -h "$WORK/$machine/sockets" \
    -U "$ME" "$@"
}
stop_machine() { as_server "$PG_BIN/pg_ctl" stop -m "${2:-immediate}" -D "$WORK/$1/data" >/dev/null; }
start_machine() { as_server "$WORK/$1/bin/pg_ctl" start -D "$WORK/$1/data" >/dev/null; }
synchronous_with() {
  wait_until "[ \"\$(psql_on $1 -Atc \"SELECT sync_state FROM pg_stat_replication WHERE application_name = '$2'\" 2>/dev/null)\" = sync ]" 30
}
stop_all() {
  for m in bank1 bank2; do
    [ -d "$WORK/$m/data" ] && as_server "$PG_BIN/pg_ctl" stop -m immediate -D "$WORK/$m/data" >/dev/null 2>&1
  done
  return 0
}
trap 'stop_all; cleanup' EXIT

# The primary, made as any server is, asking every client for its
# password.
printf '%s\n' "$PG_ADMIN_PASSWORD" >"$WORK/bank1/pw"
[ "$(id -u)" = 0 ] && chown postgres "$WORK/bank1/pw"
as_server "$PG_BIN/initdb" -D "$WORK/bank1/data" -U "$ME" --pwfile="$WORK/bank1/pw" \
  --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync \
  >"$WORK/bank1/initdb.log" 2>&1 || fail "initdb: $(tail -3 "$WORK/bank1/initdb.log")"
start_machine bank1 || fail "bank1 did not start: $(tail -3 "$WORK/bank1/server.log")"
on bank1 "the primary of a pair"
on bank2 "the standby of a pair"
on bank1 "synchronous"
synchronous_with bank1 bank2

# The book on the primary, and a teller.
psql_on bank1 -d postgres -c "CREATE DATABASE kastero ENCODING 'UTF8' TEMPLATE template0"
as_server env HOME="$HOME_OF_POSTGRES" PGUSER="$ME" "$FILES" init "postgresql:///kastero?host=$SOCKETS1" \
  >"$WORK/init.out" 2>&1 || fail "init: $(cat "$WORK/init.out")"
psql_on bank1 -d kastero -c "CREATE ROLE anil LOGIN PASSWORD 'correct horse' IN ROLE kastero_counter"
mkdir -p "$WORK/anil"
printf '*:*:kastero:anil:correct horse\n' >"$WORK/anil/.pgpass"
chmod 600 "$WORK/anil/.pgpass"
BOOK="postgresql://anil@/kastero?host=$SOCKETS1,$SOCKETS2&target_session_attrs=read-write"

WAITING="WAITING FOR THE BOOK'S SERVER. PRESS ANY KEY TO GIVE UP"
# The notice on the bottom row soon after the save key (the book asks within
# the second; a loaded machine may show it later).
wait_for_notice() {
  wait_until "row 25 | grep -qF 'WAITING FOR THE BOOK'" 5
  [ "$(row 25 | cut -c1-${#WAITING})" = "$WAITING" ] || fail "the bottom row reads: $(row 25)"
}
start_shell
counter() {
  rm -f "$WORK/pid" "$WORK/rc" "$WORK/before" "$WORK/after"
  t send-keys -t e2e -l "(cd '$WORK/anil'; stty -a >'$WORK/before'; HOME='$WORK/anil' KASTERO_BOOK='$BOOK' sh -c 'echo \$\$ >\"\$0\"; exec \"\$1\"' '$WORK/pid' '$PROG'; echo \$? >'$WORK/rc'; stty -a >'$WORK/after'; printf DONE)"
  t send-keys -t e2e Enter
  wait_until "[ -s '$WORK/pid' ]"
  wait_for_help
  keys x
  wait_for_menu
}
# A deposit of $1 up to its save question.
deposit_form() {
  keys 3
  wait_for_text "ENTER THE ACCOUNT NO."
  keys 1 Enter
  wait_for_text "LAST BALANCE"
  keys d
  keys -l cash
  keys Enter
  keys -l "$1"
  keys Enter
  wait_for_text "SAVE TRANSACTION (Y/N):"
}
balance_off() {
  as_server env HOME="$HOME_OF_POSTGRES" "$FILES" accounts "postgresql://$ME@/kastero?host=$1" --format csv |
    tr -d '\r' | sed -n 2p
}

counter
keys 4
wait_for_text "ACCOUNT NO. # :1"
for field in 'ravi kumar' '12 mg road' 'anil' '750'; do
  keys -l "$field"
  keys Enter
done
wait_for_text "DO YOU WANT TO SAVE THE RECORD (Y/N)"
keys y
wait_for_menu

# The standby lost: the save waits, says so on the bottom row, and
# goes on when the standby is back.
stop_machine bank2
deposit_form 100
keys Y
wait_for_notice
start_machine bank2
wait_for_menu
screen_text | grep -qF "$WAITING" && fail "the notice was left on the screen"

# While it waits, the program ends at Ctrl-C, SIGTERM and a hang-up, the
# terminal restored.
for ending in C-c TERM HUP; do
  stop_machine bank2
  deposit_form 10
  keys Y
  wait_for_notice
  if [ "$ending" = C-c ]; then keys C-c; else kill -s "$ending" "$(program_pid)"; fi
  expect_clean_exit
  start_machine bank2
  counter
done
synchronous_with bank1 bank2

# The primary lost at the save question: the save waits, and goes on by
# itself once the standby is promoted as the README says.
deposit_form 200
stop_machine bank1
keys Y
wait_for_notice
on bank2 "promote the standby"
wait_for_menu
[ "$(balance_off "$SOCKETS2")" = "1,RAVI KUMAR,12 MG ROAD,1080" ] ||
  fail "after the failover the book holds: $(balance_off "$SOCKETS2")"

# The old primary back as the new one's standby: rewound, then made again
# from a base backup; each time it serves the back office, the new primary
# stopped.
on bank2 "a checkpoint on the new primary"
on bank1 "the old primary rewound"
on bank2 "synchronous again"
synchronous_with bank2 bank1
deposit_form 5
keys Y
wait_for_menu
[ "$(balance_off "$SOCKETS1")" = "1,RAVI KUMAR,12 MG ROAD,1085" ] ||
  fail "the rewound standby holds: $(balance_off "$SOCKETS1")"
stop_machine bank1 fast
on bank1 "the old primary made again"
synchronous_with bank2 bank1
deposit_form 5
keys Y
wait_for_menu
stop_machine bank2 fast
[ "$(balance_off "$SOCKETS1")" = "1,RAVI KUMAR,12 MG ROAD,1090" ] ||
  fail "the standby made again holds: $(balance_off "$SOCKETS1")"
as_server env HOME="$HOME_OF_POSTGRES" "$FILES" audit "postgresql://$ME@/kastero?host=$SOCKETS1" \
  >"$WORK/audit.out" 2>&1 || fail "audit off the standby: $(cat "$WORK/audit.out")"
keys 0
expect_clean_exit
echo "PASS"
