# SIGTERM, SIGHUP and Ctrl-C end the program at its key wait with the
# terminal restored, as Ctrl-\ does at once; SIGWINCH and a resize paint
# the whole screen again.
. "$(dirname "$0")/lib.sh"

start_shell
for sig in TERM HUP; do
  run_program
  wait_for_help
  keys x
  wait_for_menu
  kill -s "$sig" "$(program_pid)"
  expect_clean_exit
done

run_program
wait_for_help
keys C-c
expect_clean_exit

# Ctrl-\ still quits at once, as it always does (the whole job with it),
# but not before the terminal is put back.
run_program
wait_for_help
pid=$(program_pid)
keys 'C-\'
# The shell's own word on the job may come late or not at all under load:
# wait for the process to be gone instead.
wait_until "! kill -0 $pid 2>/dev/null" 20
screen_text | grep -q WELCOME && fail "the help page was left on the screen"
[ "$(t display -p -t e2e '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
keys -l "stty -a >'$WORK/after'; printf '\\033[H\\033[2J'"
keys Enter
wait_until "[ -s '$WORK/after' ]"
diff "$WORK/before" "$WORK/after" >&2 || fail "terminal settings differ after Ctrl-\\"

expect_whole_menu() {
  wait_for_menu
  expect_at 9 4 "┌"
  expect_at 9 19 "│█                    ENTER YOUR CHOICE:                      █│"
  expect_at 72 22 "┘"
}

run_program
wait_for_help
keys x
wait_for_menu
# Scribble over the screen behind the program's back; a repaint wipes it.
printf '\033[19;20HSCRIBBLE' >"$(pane_tty)"
wait_for_text SCRIBBLE
kill -s WINCH "$(program_pid)"
wait_until "! screen_text | grep -q SCRIBBLE"
expect_whole_menu
printf '\033[2J' >"$(pane_tty)"
t resize-window -t e2e -x 100 -y 30
wait_until "[ \"\$(stty -F '$(pane_tty)' size)\" = '30 100' ]"
t resize-window -t e2e -x 80 -y 25
wait_until "[ \"\$(stty -F '$(pane_tty)' size)\" = '25 80' ]"
expect_whole_menu
keys 0
expect_clean_exit
echo PASS
