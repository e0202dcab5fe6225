#!/usr/bin/env bash
# The real program's exit statuses and streams: 0 with silence for a sound
# book, 1 with findings on stdout, 2 with the usage on stderr.
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

expect() {  # status, description, command...
  local want=$1 what=$2
  shift 2
  "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: status $got, wanted $want"
    cat "$dir/out" "$dir/err"
    failed=1
  fi
}

expect 0 "help" "$program" --help
grep -q '^usage: kastero-files check' "$dir/out" || { echo "FAIL: help has no usage"; failed=1; }
version=$(sed -n 's/^project(kastero VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
expect 0 "version" "$program" --version
[ "$(cat "$dir/out")" = "kastero-files $version" ] && [ -n "$version" ] ||
  { echo "FAIL: --version said '$(cat "$dir/out")', not 'kastero-files $version'"; failed=1; }
expect 2 "no command" "$program"
grep -q 'no command given' "$dir/err" || { echo "FAIL: no reason on stderr"; failed=1; }
[ -s "$dir/out" ] && { echo "FAIL: bad usage wrote to stdout"; failed=1; }

mkdir "$dir/book"
: >"$dir/book/INITIAL.DAT"
: >"$dir/book/KASTERO.DAT"
expect 0 "an empty book" "$program" check "$dir/book"
[ -s "$dir/out" ] && { echo "FAIL: check of a sound book said something"; failed=1; }

printf 'abc' >>"$dir/book/KASTERO.DAT"
expect 1 "a fragment" "$program" check "$dir/book"
grep -q '^KASTERO.DAT: a trailing fragment of 3 bytes after entry 0$' "$dir/out" ||
  { echo "FAIL: no finding"; cat "$dir/out"; failed=1; }
expect 1 "no such folder" "$program" accounts "$dir/none"

# A report from a trail that does not audit comes whole, and the warning
# after it, even where both go to one file.
mkdir "$dir/changed"
: >"$dir/changed/INITIAL.DAT"
: >"$dir/changed/KASTERO.DAT"
echo 'not a record' >"$dir/changed/KASTERO.LOG"
"$program" history "$dir/changed" >"$dir/both" 2>&1
[ $? -eq 1 ] || { echo "FAIL: history of a changed trail: not status 1"; failed=1; }
[ "$(head -n 1 "$dir/both" | cut -c1-6)" = "RECORD" ] && tail -n 1 "$dir/both" | grep -q '^kastero-files: warning: ' ||
  { echo "FAIL: the report and its warning out of order"; cat "$dir/both"; failed=1; }
expect 2 "a bad date" "$program" day 30/2/1997 "$dir/book"
expect 1 "an unreachable database" "$program" check \
  "postgresql://clerk:topsecret@/book?host=$dir/no-server"
[ "$(wc -l <"$dir/err")" -eq 1 ] || { echo "FAIL: not one line on stderr"; cat "$dir/err"; failed=1; }
grep -q topsecret "$dir/err" && { echo "FAIL: the password was shown"; failed=1; }
[ -s "$dir/out" ] && { echo "FAIL: an unreachable database wrote to stdout"; failed=1; }
exit $failed
