# Two accounts opened; the first holder's name shortened through the edit
# menu, then that account closed: both files and temp.dat byte by byte.
. "$(dirname "$0")/lib.sh"

open_account() { # name, address, deposit
  keys 4
  wait_for_text "ENTER NAME OF THE PERSON"
  keys -l "$1"
  keys Enter
  keys -l "$2"
  keys Enter
  keys -l 'anil'
  keys Enter
  keys -l "$3"
  keys Enter
  wait_for_text "DO YOU WANT TO SAVE THE RECORD (Y/N)"
  keys y
  wait_for_menu
}

# Checks the data files of the run with a Python snippet given on stdin.
check_files() {
  python3 - "$RUN" || fail "$1"
}

start_shell
run_program
wait_for_help
keys x
wait_for_menu
open_account 'ravi kumar' '12 mg road' 500
open_account 'sita devi' '4 lake view' 700
cp "$RUN/KASTERO.DAT" "$WORK/ledger-before"

keys 5
wait_for_text " EDIT MENU"
expect_at 31 16 "ENTER YOUR CHOICE: "
keys 1
wait_for_text "ENTER THE ACCOUNT NO."
keys 1 Enter
wait_for_text "MODIFY THIS ACCOUNT(Y/N):"
expect_at 30 3 "MODIFY ACCOUNT SCREEN"
expect_at 10 8 "NAME         :RAVI KUMAR"
keys y
wait_for_text "ENTER NAME OR PRESS <ENTER> FOR NO CHANGE"
keys -l 'ravi k'
keys Enter
wait_for_text "ENTER ADDRESS OR PRESS <ENTER> FOR NO CHANGE"
keys Enter
wait_for_text "DO YOU WANT TO SAVE CHANGES  (Y/N):"
keys y
wait_for_text "RECORD MODIFIED"
expect_at 5 23 "PRESS ANY KEY TO CONTINUE..."
keys x
wait_for_menu

check_files "INITIAL.DAT after the modification" <<'PY'
import os, struct, sys
def record(number, name, address, balance):
    return (struct.pack("<i", number) + name.ljust(30, b"\0") + address.ljust(60, b"\0")
            + b"\0\0" + struct.pack("<f", balance))
# The shorter name leaves the old tail after its NUL; the balance stays.
want = (record(1, b"RAVI K\0MAR", b"12 MG ROAD", 500)
        + record(2, b"SITA DEVI", b"4 LAKE VIEW", 700))
got = open(os.path.join(sys.argv[1], "INITIAL.DAT"), "rb").read()
if got != want:
    print("INITIAL.DAT:", got.hex(), "want", want.hex())
    sys.exit(1)
PY

keys 5
wait_for_text " EDIT MENU"
keys 2
wait_for_text "ENTER THE ACCOUNT NO."
keys 1 Enter
wait_for_text "CLOSE THIS ACCOUNT(Y/N):"
expect_at 30 3 "CLOSE ACCOUNT SCREEN"
expect_at 10 8 "NAME         :RAVI K"
keys y
wait_for_text "RECORD DELETED"
expect_at 5 23 "PRESS ANY KEY TO CONTINUE..."
keys x
wait_for_menu
keys 0
expect_clean_exit

LEDGER_BEFORE=$WORK/ledger-before check_files "data files after the closing" <<'PY'
import os, struct, sys
d = sys.argv[1]
def read(name):
    return open(os.path.join(d, name), "rb").read()
ok = True
def expect(what, got, want):
    global ok
    if got != want:
        print(what + ":", got.hex(), "want", want.hex())
        ok = False
master = (struct.pack("<i", 2) + b"SITA DEVI".ljust(30, b"\0") + b"4 LAKE VIEW".ljust(60, b"\0")
          + b"\0\0" + struct.pack("<f", 700))
expect("INITIAL.DAT", read("INITIAL.DAT"), master)
before = open(os.environ["LEDGER_BEFORE"], "rb").read()
if len(before) != 88 or struct.unpack_from("<i", before, 0)[0] != 1:
    print("ledger before the closing:", before.hex())
    sys.exit(1)
second = before[44:]
if struct.unpack_from("<i", second, 0)[0] != 2 or struct.unpack_from("<f", second, 36)[0] != 700:
    print("second entry:", second.hex())
    ok = False
# Only account 2's opening entry is left, and temp.dat holds the same.
expect("KASTERO.DAT", read("KASTERO.DAT"), second)
expect("temp.dat", read("temp.dat"), second)
sys.exit(0 if ok else 1)
PY
echo PASS
