# Ctrl-Z gives the shell back its terminal; fg paints the whole screen again.
. "$(dirname "$0")/lib.sh"

start_shell
# The program alone is the job here, as when an operator starts it.
RUN=$(mktemp -d "$WORK/run.XXXXXX")
keys -l "cd '$RUN'; stty -a >'$WORK/before'; sh -c 'echo \$\$ >\"\$0\"; exec \"\$1\"' '$WORK/pid' '$PROG'"
keys Enter
wait_for_help
keys x
wait_for_menu
keys C-z
wait_for_text Stopped
screen_text | grep -q "ENTER YOUR CHOICE" && fail "the menu was left on the screen"
[ "$(t display -p -t e2e '#{cursor_flag}')" = 1 ] || fail "cursor hidden while stopped"
keys -l "fg; echo \$? >'$WORK/rc'; stty -a >'$WORK/after'; printf DONE"
keys Enter
wait_for_menu
screen_text | grep -q Stopped && fail "the screen was not painted again"
expect_at 9 4 "┌"
expect_at 72 22 "┘"
keys 0
expect_clean_exit
echo PASS
