#!/usr/bin/env bash
# The statement of an account over two pages and the list of accounts, on
# the real program in an 80x25 tmux pane, read back with capture-pane.
# Usage: statement_test.sh PROGRAM
set -euo pipefail

program=$(realpath "$1")
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# A private server whose socket goes with the temporary folder.
scratch=$(mktemp -d)
socket="$scratch/tmux.sock"
work="$scratch/work"
mkdir "$work"
pane="e2e:0.0"

cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  tmux -S "$socket" capture-pane -p -t "$pane" >&2 || true
  exit 1
}

# Three accounts; account 2 has 20 entries, each between entries of
# accounts 1 and 3. Records as the files hold them: little-endian, 100 and
# 44 bytes.
python3 - "$work" <<'EOF'
import struct, sys, os
d = sys.argv[1]
def account(n, name, address, balance):
    return struct.pack('<i30s60s2xf', n, name.encode(), address.encode(), balance)
def entry(n, day, month, year, kind, particular, interest, amount, balance):
    return struct.pack('<i12siiic3xfff', n, particular.encode(), day, month, year,
                       kind.encode(), interest, amount, balance)
with open(os.path.join(d, 'INITIAL.DAT'), 'wb') as f:
    f.write(account(1, 'ASHA RAO', '1 HILL ROAD', 500))
    f.write(account(2, 'BIMAL KUMAR', '2 HILL LANE, PUNE', 1000000))
    f.write(account(3, 'CHITRA', '3 LAKE VIEW', 2.5))
with open(os.path.join(d, 'KASTERO.DAT'), 'wb') as f:
    for i in range(1, 21):
        f.write(entry(1, 1, 1, 1997, 'D', 'OTHER', 0, 1, 1))
        f.write(entry(2, i, 1, 1997, 'D' if i % 2 else 'W', 'E%02d' % i, 0, 10 * i, 500 + i))
        f.write(entry(3, 2, 2, 1998, 'W', 'OTHER', 0, 1, 1))
EOF

tmux -S "$socket" -f /dev/null new-session -d -s e2e -x 80 -y 25 -c "$work" \
  "env TERM=xterm-256color LC_ALL=C.UTF-8 LANG=C.UTF-8 '$program'"

row() {
  tmux -S "$socket" capture-pane -p -N -t "$pane" | sed -n "${1}p"
}

# The text at (column, row), as many characters as expected.
text_at() {
  local line
  line=$(row "$2")
  printf '%s' "${line:$(($1 - 1)):$3}"
}

# Waits up to 10 s for the text to stand at (column, row).
expect_at() {
  local column=$1 line=$2 text=$3 got=""
  for _ in $(seq 100); do
    got=$(text_at "$column" "$line" "${#text}")
    [[ "$got" == "$text" ]] && return 0
    sleep 0.1
  done
  fail "at ($column,$line) expected '$text', got '$got'"
}

expect_blank_row() {
  local got
  got=$(text_at 3 "$1" 76)
  [[ "$got" =~ ^\ *$ ]] || fail "row $1 should be blank inside the frame, got '$got'"
}

keys() {
  tmux -S "$socket" send-keys -t "$pane" "$@"
}

today="$(date +%-d/%-m/%Y)"

# Past the help page into the main menu, then the statement of account 2.
expect_at 27 25 "PRESS ANY KEY TO CONTINUE"
keys x
expect_at 32 7 " K A S T E R O "
keys 1
expect_at 5 5 "ENTER THE ACCOUNT NO."
keys 2 Enter

# First page: sixteen entries and the page-break prompt.
expect_at 4 24 " PRESS ANY KEY TO CONTINUE.... "
expect_at 2 1 "┌"
expect_at 79 25 "┘"
expect_at 4 2 "ACCOUNT NO.  2"
expect_at 25 2 "BIMAL KUMAR"
expect_at 63 2 "DATE:  $today"
expect_at 25 3 "2 HILL LANE, PUNE"
expect_at 3 4 "────────────────────────────────────────────────────────────────────────────"
expect_at 4 5 "DATE PARTICULAR DEPOSIT  WITHDRAW INTEREST BALANCE"
expect_at 4 7 "1/1/1997    E01           10                        0         501   "
expect_at 4 8 "2/1/1997    E02                       20            0         502   "
expect_at 4 22 "16/1/1997   E16                       160           0         516   "
expect_at 3 23 "────"

# Second page: the other four entries and the closing prompt.
keys x
expect_at 4 24 "PRESS ANY KEY TO CONTINUE....."
expect_at 4 2 "ACCOUNT NO.  2"
expect_at 25 2 "BIMAL KUMAR"
expect_at 4 7 "17/1/1997   E17           170"
expect_at 4 10 "20/1/1997   E20                       200           0         520"
expect_blank_row 11
expect_blank_row 22

# Back in the menu: the list of accounts.
keys x
expect_at 32 7 " K A S T E R O "
keys 2
expect_at 4 24 "PRESS ANY KEY TO CONTINUE..."
expect_at 4 2 "DATE: $today"
expect_at 4 4 "ACCOUNT NO.        NAME OF PERSON        BALANCE"
expect_at 7 6 "1                 ASHA RAO                        500"
expect_at 7 7 "2                 BIMAL KUMAR                     1e+06"
expect_at 7 8 "3                 CHITRA                          2.5"
expect_blank_row 9

keys x
expect_at 32 7 " K A S T E R O "
keys 0
for _ in $(seq 100); do
  tmux -S "$socket" has-session -t e2e 2>/dev/null || exit 0
  sleep 0.1
done
fail "the program did not end after 0 in the main menu"
