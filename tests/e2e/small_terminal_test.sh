# A terminal smaller than 80x25 is told so instead of being drawn on; keys
# typed meanwhile are refused with the bell, and once the terminal is large
# enough again the screen comes back as it was. Ctrl-C still ends the program.
. "$(dirname "$0")/lib.sh"

expect_whole_menu() {
  wait_for_menu
  expect_at 9 4 "┌"
  expect_at 9 7 "│█                      K A S T E R O                         █│"
  expect_at 30 11 "1: SEE ACCOUNT "
  expect_at 9 19 "│█                    ENTER YOUR CHOICE:                      █│"
  expect_at 72 22 "┘"
}
expect_notice() {
  wait_until "[ \"\$(row 1)\" = 'KASTERO NEEDS 80x25: THIS TERMINAL IS $1' ]"
  [ -z "$(screen_text | sed 1d | tr -d ' \n')" ] || fail "more than the notice shown"
}
bell_rung() { [ "$(t display -p -t e2e '#{window_bell_flag}')" = 1 ]; }

start_shell
run_program
wait_for_help
keys x
wait_for_menu
t resize-window -t e2e -x 80 -y 24
expect_notice 80x24
bell_rung && fail "a bell before any key"
keys 0 # would quit, were it not refused
wait_until bell_rung
[ ! -e "$WORK/rc" ] || fail "a key typed on the too small terminal was taken"
t resize-window -t e2e -x 80 -y 25
expect_whole_menu
keys 6 # keys are taken again
wait_for_help
keys Enter
wait_for_menu

# Smaller still, and Ctrl-C ends the program as ever.
t resize-window -t e2e -x 60 -y 20
expect_notice 60x20
keys C-c
wait_until "[ -s '$WORK/after' ] && screen_text | grep -q DONE"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"
[ "$(row 1)" = DONE ] || fail "screen not left blank with the cursor home"
# The size is the window's own doing; every other setting is as it was.
unsized() { sed 's/rows [0-9]*; columns [0-9]*;//' "$1"; }
diff <(unsized "$WORK/before") <(unsized "$WORK/after") >&2 ||
  fail "terminal settings differ after the run"
echo PASS
