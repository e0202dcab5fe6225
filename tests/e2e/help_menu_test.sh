# The help page at start, any key to the menu, 6 for the help again, and the
# line characters as UTF-8 or as DEC line drawing by the locale.
. "$(dirname "$0")/lib.sh"

repeat() { printf "%.0s$1" $(seq "$2"); }

expect_help_page() {
  wait_for_help
  expect_at 2 1 "┌$(repeat ─ 76)┐"
  expect_at 2 25 "└$(repeat ─ 23) PRESS ANY KEY TO CONTINUE $(repeat ─ 26)┘"
  expect_at 25 2 "$(repeat █ 30)"
  # The headline covers the solid box's right edge on its row.
  expect_at 1 3 " │                      █ WELCOME TO THE PROJECT KASTERO                      │"
  expect_at 10 6 "IN THIS PROJECT YOU CAN KEEP RECORD OF DAILY KASTERO "
  expect_at 10 24 "# AND LAST OPTION IS QUIT (EXIT TO DOS)."
}

expect_menu() {
  wait_for_menu
  expect_at 9 4 "┌$(repeat ─ 62)┐"
  expect_at 9 5 "│$(repeat █ 62)│"
  expect_at 9 7 "│█                      K A S T E R O                         █│"
  expect_at 30 11 "1: SEE ACCOUNT "
  expect_at 30 17 "0: QUIT "
  expect_at 9 19 "│█                    ENTER YOUR CHOICE:                      █│"
  expect_at 9 22 "└$(repeat ─ 62)┘"
  # The title blinks in light blue; the options are light blue on black.
  t capture-pane -p -e -t e2e | sed -n 7p | grep -qF $'\e[5m\e[94mK A S T E R O' ||
    fail "title not blinking light blue"
}

start_shell
run_program
expect_help_page
keys 0 # any key, 0 included, only leaves the page
expect_menu
keys 6
expect_help_page
keys Escape # nor does Escape quit the help page
expect_menu
keys 0
expect_clean_exit

# Without UTF-8 the lines go out in the DEC line-drawing set.
restart_shell C
run_program
wait_for_help
t capture-pane -p -e -t e2e | head -1 | grep -qF " "$'\x0e'"lqqqqq" || fail "no DEC line drawing"
expect_at 25 3 "a WELCOME TO THE PROJECT KASTERO "
keys x
wait_for_menu
keys 0
expect_clean_exit
echo PASS
