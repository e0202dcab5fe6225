# An account opened with 500 on one date and a deposit of 100 sixty days
# later, at a real terminal with the clock set: both files byte by byte.
. "$(dirname "$0")/lib.sh"
command -v faketime >/dev/null || { echo "SKIP: faketime missing"; exit 0; }

REAL=$PROG
PROG=$WORK/kastero-on-date
cat >"$PROG" <<SCRIPT
#!/bin/sh
# The clock library is preloaded ahead of the sanitizer runtime, if any.
export ASAN_OPTIONS=verify_asan_link_order=0
exec faketime "\$(cat '$WORK/date')" '$REAL'
SCRIPT
chmod +x "$PROG"

start_shell
echo '1997-01-01 10:00:00' >"$WORK/date"
run_program
wait_for_help
keys x
wait_for_menu
keys 4
wait_for_text "ACCOUNT NO. # :1"
expect_at 5 6 "DATE:1/1/1997"
keys -l 'ravi kumar'
keys Enter
keys -l '12 mg road'
keys Enter
keys -l 'anil'
keys Enter
keys -l '500'
keys Enter
wait_for_text "DO YOU WANT TO SAVE THE RECORD (Y/N)"
keys y
wait_for_menu
keys 0
expect_clean_exit
DATA=$RUN

# The second run works in the same folder, sixty days on.
echo '1997-03-02 10:00:00' >"$WORK/date"
RUN=$DATA
rm -f "$WORK/pid" "$WORK/rc" "$WORK/before" "$WORK/after"
t send-keys -t e2e -l "(cd '$DATA'; stty -a >'$WORK/before'; sh -c 'echo \$\$ >\"\$0\"; exec \"\$1\"' '$WORK/pid' '$PROG'; echo \$? >'$WORK/rc'; stty -a >'$WORK/after'; printf DONE)"
t send-keys -t e2e Enter
wait_for_help
keys x
wait_for_menu
keys 3
wait_for_text "ENTER THE ACCOUNT NO."
keys 1 Enter
wait_for_text "LAST BALANCE  : RS.500"
expect_at 5 6 "DATE: 2/3/1997"
keys d
keys -l cash
keys Enter
keys -l 100
keys Enter
wait_for_text "SAVE TRANSACTION (Y/N):"
keys Y
wait_for_menu
keys 0
expect_clean_exit

python3 - "$DATA" <<'PY' || fail "data files differ"
import struct, sys, os
d = sys.argv[1]
def text(s, width):
    return s.encode() + b"\0" * (width - len(s))
master = struct.pack("<i", 1) + text("RAVI KUMAR", 30) + text("12 MG ROAD", 60) + b"\0\0" + struct.pack("<f", 620)
def entry(day, month, particular, interest, amount, balance):
    return (struct.pack("<i", 1) + text(particular, 12) + struct.pack("<iii", day, month, 1997)
            + b"D\0\0\0" + struct.pack("<fff", interest, amount, balance))
ledger = entry(1, 1, "INITIAL", 0, 500, 500) + entry(2, 3, "CASH", 20, 100, 620)
got_master = open(os.path.join(d, "INITIAL.DAT"), "rb").read()
got_ledger = open(os.path.join(d, "KASTERO.DAT"), "rb").read()
ok = True
if got_master != master:
    print("INITIAL.DAT:", got_master.hex(), "want", master.hex()); ok = False
if got_ledger != ledger:
    print("KASTERO.DAT:", got_ledger.hex(), "want", ledger.hex()); ok = False
sys.exit(0 if ok else 1)
PY
echo PASS
