# A lock on the folder held by another process (`flock KASTERO.LCK sleep`):
# within a second the bottom row says what the counter waits for; a key
# gives the wait up and the save is told as not made; a SIGTERM while it
# waits ends the counter cleanly.
. "$(dirname "$0")/lib.sh"
command -v flock >/dev/null || { echo "SKIP: flock missing"; exit 0; }

HOLDER=
hold_lock() {
  # The subshell becomes the sleep, which keeps the locked file open.
  (flock 9 && exec sleep 100) 9>>"$RUN/KASTERO.LCK" &
  HOLDER=$!
  wait_until "! flock -n '$RUN/KASTERO.LCK' true"
}
let_go() {
  kill "$HOLDER" 2>/dev/null
  wait "$HOLDER" 2>/dev/null
  HOLDER=
}
trap 'let_go; cleanup' EXIT

# Up to the question that saves a deposit of 100 into account 1.
deposit_up_to_save() {
  keys 3
  wait_for_text "ENTER THE ACCOUNT NO."
  keys 1 Enter
  wait_for_text "LAST BALANCE"
  keys d
  keys -l cash
  keys Enter
  keys -l 100
  keys Enter
  wait_for_text "SAVE TRANSACTION (Y/N):"
}

start_shell
run_program
wait_for_help
keys x
wait_for_menu
keys 4
wait_for_text "ACCOUNT NO. # :1"
keys -l 'ravi kumar'
keys Enter
keys -l '12 mg road'
keys Enter
keys -l 'anil'
keys Enter
keys -l 500
keys Enter
wait_for_text "DO YOU WANT TO SAVE THE RECORD (Y/N)"
keys y
wait_for_menu
master=$(cksum <"$RUN/INITIAL.DAT")

deposit_up_to_save
hold_lock
keys Y
wait_until "row 25 | grep -qF 'WAITING FOR THE BOOK: ANOTHER COUNTER HOLDS IT. PRESS ANY KEY TO GIVE UP'" 1
keys Space
wait_for_text "FILE ERROR: TRANSACTION NOT SAVED"
row 25 | grep -qF "WAITING FOR" && fail "the notice stayed after the wait"
[ "$(cksum <"$RUN/INITIAL.DAT")" = "$master" ] || fail "the save was made all the same"
keys Space
wait_for_menu

# A SIGTERM while it waits ends it as at any other wait.
let_go
deposit_up_to_save
hold_lock
keys Y
wait_for_text "WAITING FOR THE BOOK"
kill -s TERM "$(program_pid)"
expect_clean_exit
let_go
[ "$(cksum <"$RUN/INITIAL.DAT")" = "$master" ] || fail "the save was made after SIGTERM"
echo PASS
