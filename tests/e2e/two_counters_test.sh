# Two counters on one folder at two terminals: one deposits while the other
# shows the statement of the same account, then the other deposits on a
# screen that showed the balance before: the balance is the sum of both.
. "$(dirname "$0")/lib.sh"

BOOK=$WORK/book
mkdir "$BOOK"
counter() { tmux -L "$SOCK" -f "$WORK/tmux.conf" "$@"; }
on() { local who=$1; shift; counter send-keys -t "$who" "$@"; }
shown() { counter capture-pane -p -t "$1"; }
wait_on() { wait_until "shown $1 | grep -qF -- '$2'"; }
start_counter() {
  counter new-session -d -x 80 -y 25 -s "$1" "cd '$BOOK' && exec env LANG=C.UTF-8 '$PROG'"
  wait_on "$1" "WELCOME TO THE PROJECT KASTERO"
  on "$1" x
  wait_on "$1" " ENTER YOUR CHOICE:"
}
balance_row() { shown "$1" | sed -n "$2p" | cut -c66-75 | tr -d ' '; }

start_counter a
start_counter b
[ "$(counter list-sessions | wc -l)" = 2 ] || fail "the second counter was refused"

# Counter a opens account 1 with 500.
on a 4
wait_on a "ACCOUNT NO. # :1"
on a -l 'asha rao'; on a Enter
on a -l '1 mg road'; on a Enter
on a -l 'anil'; on a Enter
on a -l 500; on a Enter
wait_on a "DO YOU WANT TO SAVE THE RECORD"
on a y
wait_on a " ENTER YOUR CHOICE:"

# Counter b shows the statement of account 1.
on b 1
wait_on b "ENTER THE ACCOUNT NO."
on b 1 Enter
wait_on b "PRESS ANY KEY TO CONTINUE....."
[ "$(balance_row b 7)" = 500 ] || fail "b's statement: $(balance_row b 7)"

# Counter a deposits 100 meanwhile; b's page still shows what was on file.
on a 3
wait_on a "ENTER THE ACCOUNT NO."
on a 1 Enter
wait_on a "LAST BALANCE  : RS.500"
on a d; on a -l cash; on a Enter; on a -l 100; on a Enter
wait_on a "SAVE TRANSACTION (Y/N):"
on a Y
wait_on a " ENTER YOUR CHOICE:"
[ "$(balance_row b 7)" = 500 ] || fail "b's page changed under it"

# Counter b starts a deposit on the screen it has, which read 600 ...
on b x
wait_on b " ENTER YOUR CHOICE:"
on b 3
wait_on b "ENTER THE ACCOUNT NO."
on b 1 Enter
wait_on b "LAST BALANCE  : RS.600"
on b d; on b -l cash; on b Enter; on b -l 50; on b Enter
wait_on b "SAVE TRANSACTION (Y/N):"
# ... while a deposits 100 more before b says yes.
on a 3
wait_on a "ENTER THE ACCOUNT NO."
on a 1 Enter
wait_on a "LAST BALANCE  : RS.600"
on a d; on a -l cash; on a Enter; on a -l 100; on a Enter
wait_on a "SAVE TRANSACTION (Y/N):"
on a Y
wait_on a " ENTER YOUR CHOICE:"
on b Y
wait_on b " ENTER YOUR CHOICE:"

# Both statements end on 750: 500 + 100 + 100 + 50, nothing lost.
for who in a b; do
  on "$who" 1
  wait_on "$who" "ENTER THE ACCOUNT NO."
  on "$who" 1 Enter
  wait_on "$who" "PRESS ANY KEY TO CONTINUE....."
  [ "$(balance_row "$who" 10)" = 750 ] || fail "$who's statement ends on $(balance_row "$who" 10)"
  on "$who" x
  wait_on "$who" " ENTER YOUR CHOICE:"
  on "$who" 0
done
wait_until "! counter has-session -t a 2>/dev/null && ! counter has-session -t b 2>/dev/null"
echo PASS
