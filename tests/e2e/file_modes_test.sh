# Files closed to others: every file the counter and the back office make
# (the data files, temp.dat, the journal, the lock, the trail's mark,
# FRAGMENTS.DAT, the new files of a removal that take the old ones' place,
# a backup's copies) has
# no bits for others and none beyond 0660, whatever the umask lets through:
# with umask 022 they are 0640; with umask 002, for a folder the counter's
# group shares, 0660.
#
#   file_modes_test.sh path/to/kastero path/to/kastero-files
. "$(dirname "$0")/lib.sh"
BACK_OFFICE=$(readlink -f "${2:?usage: $0 path/to/kastero path/to/kastero-files}")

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

close_account() { # number
  keys 5
  wait_for_text " EDIT MENU"
  keys 2
  wait_for_text "ENTER THE ACCOUNT NO."
  keys "$1" Enter
  wait_for_text "CLOSE THIS ACCOUNT(Y/N):"
  keys y
  wait_for_text "RECORD DELETED"
  keys x
  wait_for_menu
}

inode() { stat -c %i "$1"; }

# Every file of the folder, and only those named, has the mode.
expect_modes() { # folder, mode, names...
  local folder=$1 mode=$2 got want
  shift 2
  got=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$folder holds '$got', want '$want'"
  for name in "$@"; do
    got=$(stat -c %a "$folder/$name")
    [ "$got" = "$mode" ] || fail "$name is $got with umask $(umask), want $mode"
    # The rule itself, for any umask: nothing for others, nothing past 0660.
    [ $((8#$got & 8#7117)) = 0 ] || fail "$name is $got: open to others or beyond 0660"
  done
}

one_day() { # umask, the mode it gives
  umask "$1"
  keys -l "umask $1"
  keys Enter
  run_program
  wait_for_help
  keys x
  wait_for_menu
  open_account 'ravi kumar' '12 mg road' 500
  open_account 'sita devi' '4 lake view' 700
  # Torn ends on both files: the closing keeps them in FRAGMENTS.DAT before
  # its new files, INITIAL.DAT.new and KASTERO.DAT.new, replace the old ones.
  printf 'TORN' >>"$RUN/INITIAL.DAT"
  printf 'T' >>"$RUN/KASTERO.DAT"
  local master ledger
  master=$(inode "$RUN/INITIAL.DAT")
  ledger=$(inode "$RUN/KASTERO.DAT")
  close_account 1
  keys 0
  expect_clean_exit
  [ "$(inode "$RUN/INITIAL.DAT")" != "$master" ] || fail "INITIAL.DAT was not replaced"
  [ "$(inode "$RUN/KASTERO.DAT")" != "$ledger" ] || fail "KASTERO.DAT was not replaced"
  [ -s "$RUN/FRAGMENTS.DAT" ] || fail "no fragment was kept"
  expect_modes "$RUN" "$2" INITIAL.DAT KASTERO.DAT temp.dat KASTERO.JNL KASTERO.LCK KASTERO.TRN \
    KASTERO.LOG KASTERO.TRM FRAGMENTS.DAT

  local copy=$WORK/copy-$1
  mkdir "$copy"
  # The kept fragments make the book one to look at: the backup is made all
  # the same, and says so with status 1.
  local status=0
  "$BACK_OFFICE" backup "$copy" "$RUN" >/dev/null 2>&1 || status=$?
  [ "$status" -le 1 ] || fail "backup failed with status $status"
  cmp -s "$RUN/INITIAL.DAT" "$copy/INITIAL.DAT" || fail "the backup differs"
  expect_modes "$copy" "$2" INITIAL.DAT KASTERO.DAT KASTERO.LOG KASTERO.BKP
}

start_shell
one_day 022 640
one_day 002 660
echo PASS
