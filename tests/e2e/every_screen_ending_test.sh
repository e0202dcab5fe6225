# SIGTERM, SIGHUP, Ctrl-C and end of input at a key wait of every screen:
# the program ends the way quitting does, the terminal is left as it was
# and the data files are as before (no screen here has saved).
. "$(dirname "$0")/lib.sh"

DATA=$WORK/data
mkdir -p "$DATA"
python3 - "$DATA" <<'PY'
import struct, sys, os
d = sys.argv[1]
def text(s, width):
    return s.encode() + b"\0" * (width - len(s))
with open(os.path.join(d, "INITIAL.DAT"), "wb") as f:
    for n, name in ((1, "ASHA"), (2, "BIMAL")):
        f.write(struct.pack("<i", n) + text(name, 30) + text("MAIN ROAD", 60) + b"\0\0" + struct.pack("<f", 500))
with open(os.path.join(d, "KASTERO.DAT"), "wb") as f:
    for n in (1, 2):
        f.write(struct.pack("<i", n) + text("INITIAL", 12) + struct.pack("<iii", 1, 1, 2020)
                + b"D\0\0\0" + struct.pack("<fff", 0, 500, 500))
PY
sums() { (cd "$1" && sha256sum INITIAL.DAT KASTERO.DAT); }
BEFORE=$(sums "$DATA")

# Each screen: the keys that bring it to a key wait, and text it shows there.
screens=(
  "help||WELCOME TO THE PROJECT"
  "menu|x| ENTER YOUR CHOICE:"
  "statement|x 1 1 Enter|PRESS ANY KEY TO CONTINUE....."
  "list|x 2|NAME OF PERSON"
  "transaction|x 3 1 Enter|DEPOSIT OR WITHDRAW (D/W) :"
  "amount|x 3 1 Enter d c a s h Enter 1 2|AMOUNT :RS.12"
  "open|x 4 a b|OPEN NEW ACCOUNT"
  "edit|x 5| EDIT MENU"
  "modify|x 5 1 1 Enter|MODIFY THIS ACCOUNT(Y/N):"
  "close|x 5 2 2 Enter|CLOSE THIS ACCOUNT(Y/N):"
)

SEED_DATA=$DATA
start_shell
for entry in "${screens[@]}"; do
  IFS='|' read -r name keyseq shown <<<"$entry"
  for ending in TERM HUP C-c eof; do
    if [ "$ending" = eof ]; then
      # The same keys from a pipe, then nothing more.
      bytes=$(printf '%s' "$keyseq" | sed 's/Enter/\\r/g; s/ //g')
      run_program "" "printf '$bytes' |"
    else
      run_program
      wait_for_help
      # shellcheck disable=SC2086
      [ -n "$keyseq" ] && keys $keyseq
      wait_for_text "$shown"
      if [ "$ending" = C-c ]; then keys C-c; else kill -s "$ending" "$(program_pid)"; fi
    fi
    expect_clean_exit
    [ "$(sums "$RUN")" = "$BEFORE" ] || fail "$name/$ending: the data files changed"
  done
done
echo PASS
