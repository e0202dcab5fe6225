# Cursor and function keys at the menu are no choice: they do not quit.
. "$(dirname "$0")/lib.sh"

start_shell
run_program
wait_for_help
keys Space
wait_for_menu
keys Up Down Left Right Home End PPage NPage IC DC F1 F4 F5 F12
keys 6 # still running: the help page comes
wait_for_help
[ ! -e "$WORK/rc" ] || fail "the program ended at a cursor key"
keys Enter
wait_for_menu
keys 0
expect_clean_exit
echo PASS
