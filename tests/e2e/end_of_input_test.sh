# Keys read from a file or a pipe: when they run out the program ends as if
# the operator had quit.
. "$(dirname "$0")/lib.sh"

start_shell
printf 'a' >"$WORK/one_key"
printf 'a6b\033' >"$WORK/help_again_then_escape"

run_program "</dev/null"
expect_clean_exit
run_program "<'$WORK/one_key'"
expect_clean_exit
run_program "<'$WORK/help_again_then_escape'"
expect_clean_exit
run_program "" "printf 'x\033[Ay' |"
expect_clean_exit
echo PASS
