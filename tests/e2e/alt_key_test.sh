# Alt with a key at the menu is no choice: Alt-x and Alt-0 neither quit nor
# choose, while a lone Escape still quits.
. "$(dirname "$0")/lib.sh"

start_shell
run_program
wait_for_help
keys M-x # any key leaves the help page, this one too
wait_for_menu
keys M-Escape M-x M-0 M-6
keys 6 # still running, and the 6 is read as itself
wait_for_help
[ ! -e "$WORK/rc" ] || fail "the program ended at an Alt key"
keys Enter
wait_for_menu
keys Escape
expect_clean_exit
echo PASS
