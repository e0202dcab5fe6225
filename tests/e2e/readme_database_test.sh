# The README's set-up of a book on a server, run as it is written: the
# owner's commands, then a teller's, against a server that asks for
# passwords; the teller's counter opens an account, and the back office's
# role reads it back with the teller on record as its operator.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pg_lib.sh"
FILES=$(readlink -f "${2:?usage: $0 kastero kastero-files}")
README=$(dirname "$0")/../../README.md

# The commands of the README between a set-up mark and its end, as written.
setup_block() {
  awk -v mark="<!-- set-up: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^<!-- end of set-up -->/ { exit }
    on && !/^```/ { print }' "$README"
}
OWNER_BLOCK=$(setup_block "the owner")
TELLER_BLOCK=$(setup_block "a teller")
[ -n "$OWNER_BLOCK" ] && [ -n "$TELLER_BLOCK" ] || fail "the README has no set-up blocks"

start_pg_server
BIN=$WORK/bin
mkdir -p "$BIN" "$WORK/owner" "$WORK/anil" "$WORK/meena"
ln -s "$PROG" "$BIN/kastero"
ln -s "$FILES" "$BIN/kastero-files"
admin_psql -c "CREATE ROLE bank LOGIN CREATEDB CREATEROLE PASSWORD 'owner pass'"
printf '*:*:*:bank:owner pass\n' >"$WORK/owner/.pgpass"
chmod 600 "$WORK/owner/.pgpass"

# The owner's block, in a shell of its own, as the owner would type it.
(cd "$WORK/owner" && env HOME="$WORK/owner" PGUSER=bank PATH="$BIN:$PATH" \
  bash -euo pipefail -c "$OWNER_BLOCK") >"$WORK/owner.out" 2>&1 ||
  fail "the owner's set-up failed: $(cat "$WORK/owner.out")"

# The teller's block at a terminal: the counter starts on the book.
t new-session -d -x 80 -y 25 -s e2e \
  "env -i TERM=\"\$TERM\" PATH='$BIN:$PATH' HOME='$WORK/anil' PGHOST='$PGHOST' LANG=C.UTF-8 HISTFILE=/dev/null PS1= bash --norc --noprofile -i"
wait_until "[ \"\$(t display -p -t e2e '#{pane_current_command}')\" = bash ]"
while IFS= read -r line; do
  t send-keys -t e2e -l "$line"
  t send-keys -t e2e Enter
done <<<"$TELLER_BLOCK"
wait_for_help
keys x
wait_for_menu
keys 4
wait_for_text "ACCOUNT NO. # :1"
for field in 'ravi kumar' '12 mg road' 'anil' '750'; do
  keys -l "$field"
  keys Enter
done
wait_for_text "DO YOU WANT TO SAVE THE RECORD (Y/N)"
keys y
wait_for_menu
keys 0
wait_until "[ \"\$(t display -p -t e2e '#{pane_current_command}')\" = bash ]"

# The back office's role reads what the teller saved, and who saved it.
printf '*:*:kastero:meena:tr0ub4dor & 3\n' >"$WORK/meena/.pgpass"
chmod 600 "$WORK/meena/.pgpass"
office() { env HOME="$WORK/meena" "$FILES" "$@" postgresql://meena@/kastero; }
office accounts --format csv >"$WORK/accounts.csv" 2>&1 || fail "accounts: $(cat "$WORK/accounts.csv")"
tr -d '\r' <"$WORK/accounts.csv" | grep -qx '1,RAVI KUMAR,12 MG ROAD,750' || fail "accounts: $(cat "$WORK/accounts.csv")"
office history --format csv >"$WORK/history.csv" 2>&1 || fail "history: $(cat "$WORK/history.csv")"
grep -q ',anil,' "$WORK/history.csv" || fail "the operator on record is not anil: $(cat "$WORK/history.csv")"
office audit >"$WORK/audit.out" 2>&1 || fail "audit: $(cat "$WORK/audit.out")"

# The office's role may not start a counter: one line, status 1, no password.
env HOME="$WORK/meena" KASTERO_BOOK=postgresql://meena@/kastero "$PROG" </dev/null >"$WORK/meena.out" 2>&1 && fail "the office's role started a counter"
grep -qx 'KASTERO COULD NOT OPEN THE BOOK: the role meena may not save in this book (it is not in kastero_counter)' "$WORK/meena.out" ||
  fail "the refusal reads: $(cat "$WORK/meena.out")"
grep -q 'tr0ub4dor' "$WORK/meena.out" && fail "the password was shown"
# And the set-up run again changes nothing.
(cd "$WORK/owner" && env HOME="$WORK/owner" PGUSER=bank "$FILES" init postgresql:///kastero) >"$WORK/again.out" 2>&1 ||
  fail "init again: $(cat "$WORK/again.out")"
office accounts --format csv | cmp -s - "$WORK/accounts.csv" || fail "init again changed the accounts"
echo "PASS"
