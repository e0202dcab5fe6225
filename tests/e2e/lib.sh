# Shared helpers for the end-to-end tests: the program runs in an interactive
# shell inside a private tmux server at 80x25, in a fresh folder.
# Source with the program's path as $1.

set -u
export LC_ALL=C.UTF-8 # this script's own view of the captured text
PROG=$(readlink -f "${1:?usage: $0 path/to/kastero}")
WORK=$(mktemp -d)
SOCK=kastero-e2e-$$
printf 'set -g status off\nset -g escape-time 0\n' >"$WORK/tmux.conf"

t() { tmux -L "$SOCK" -f "$WORK/tmux.conf" "$@"; }
cleanup() {
  t kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

screen_text() { t capture-pane -p -t e2e; }
row() { screen_text | sed -n "${1}p"; }
# The text of row $2 from column $1 on, $3 cells long (trailing blanks of a
# row are not captured).
text_at() {
  local r
  r=$(row "$2")
  printf '%s' "${r:$(($1 - 1)):$3}"
}
expect_at() {
  local got
  got=$(text_at "$1" "$2" "${#3}")
  [ "$got" = "$3" ] || fail "at ($1,$2) want '$3', got '$got'"
}
cursor() { t display -p -t e2e '#{cursor_x},#{cursor_y}'; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  screen_text >&2
  exit 1
}

# Polls (every 50 ms, up to $2 seconds, default 10) until the check passes.
wait_until() {
  local check=$1 tries=$((${2:-10} * 20))
  while ! eval "$check"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "timed out waiting for: $check"
    sleep 0.05
  done
}
wait_for_text() { wait_until "screen_text | grep -qF -- '$1'" "${2:-10}"; }

# A shell with job control and no prompt, so the screen shows only the program.
start_shell() {
  local lang=${1:-C.UTF-8}
  t new-session -d -x 80 -y 25 -s e2e \
    "env -i TERM=\"\$TERM\" PATH='$PATH' HOME='$WORK' LANG='$lang' HISTFILE=/dev/null PS1= bash --norc --noprofile -i"
  wait_until "[ \"\$(t display -p -t e2e '#{pane_current_command}')\" = bash ]"
}

# A new shell on a server of its own (a server being shut down may still
# hold the old socket).
restart_shell() {
  t kill-server
  SOCK=$SOCK.next
  start_shell "$@"
}

# Runs the program in a fresh folder with the given input redirection and
# the command piped into it (both optional); records the terminal settings before and after, the exit status and
# the process id, then prints DONE where the program left the cursor. All in
# one job, so that a stopped program stops the rest of it too.
run_program() {
  local redirect=${1:-} feeder=${2:-}
  RUN=$(mktemp -d "$WORK/run.XXXXXX")
  # A folder of data files to start from, if the test set one.
  if [ -n "${SEED_DATA:-}" ]; then cp "$SEED_DATA"/* "$RUN"/; fi
  rm -f "$WORK/pid" "$WORK/rc" "$WORK/before" "$WORK/after"
  t send-keys -t e2e -l "(cd '$RUN'; stty -a >'$WORK/before'; $feeder sh -c 'echo \$\$ >\"\$0\"; exec \"\$1\"' '$WORK/pid' '$PROG' $redirect; echo \$? >'$WORK/rc'; stty -a >'$WORK/after'; printf DONE)"
  t send-keys -t e2e Enter
  wait_until "[ -s '$WORK/pid' ]"
}

keys() { t send-keys -t e2e "$@"; }
program_pid() { cat "$WORK/pid"; }
pane_tty() { t display -p -t e2e '#{pane_tty}'; }

# The program has ended with status 0 and left the terminal as it found it:
# same settings, blank screen, cursor shown at home, default colours.
expect_clean_exit() {
  wait_until "[ -s '$WORK/after' ] && screen_text | grep -q DONE"
  [ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"
  diff "$WORK/before" "$WORK/after" >&2 || fail "terminal settings differ after the run"
  [ "$(t display -p -t e2e '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
  [ "$(row 1)" = DONE ] || fail "screen not left blank with the cursor home"
  [ -z "$(screen_text | sed 1d | tr -d ' \n')" ] || fail "screen not left blank"
  # DONE was printed after the program: any colour left set would show here.
  t capture-pane -p -e -t e2e | head -1 | grep -q $'\e' && fail "colours left set"
  t send-keys -t e2e -l "printf '\\033[H\\033[2J'"
  t send-keys -t e2e Enter
  wait_until "[ -z \"\$(screen_text | tr -d ' \n')\" ]"
}

wait_for_help() {
  wait_for_text "WELCOME TO THE PROJECT KASTERO"
  wait_until "[ \"\$(cursor)\" = 24,1 ]"
}
wait_for_menu() {
  wait_for_text " ENTER YOUR CHOICE:"
  wait_until "[ \"\$(cursor)\" = 48,18 ]"
}
