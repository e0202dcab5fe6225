# Leaving the menu with 0 and with Escape ends the program cleanly.
. "$(dirname "$0")/lib.sh"

start_shell
for quit in 0 Escape; do
  run_program
  wait_for_help
  keys x
  wait_for_menu
  keys "$quit"
  expect_clean_exit
done
echo PASS
