#!/usr/bin/env bash
# The bash completion of kastero-files: what COMPREPLY offers for a line
# typed so far, split into words the way bash splits them (with '=' a word
# of its own).
# Usage: kastero_files_completion_test.sh COMPLETION_FILE
set -u
# shellcheck source=/dev/null
. "$1" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir books backups "two words"
touch books.txt

failures=0
# expect "LINE" "OFFERS": LINE ends where the cursor is; OFFERS sorted,
# one space between.
expect() {
  local line=$1 want=$2
  local IFS=$' \t\n'
  local -a words
  read -r -a words <<<"${line//=/ = }"
  [[ $line == *" " ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kastero_files kastero-files "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]:-}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offers '$got', not '$want'"
    failures=$((failures + 1))
  fi
}

expect "kastero-files st" "statement"
expect "kastero-files " "accounts audit backup check copy day digest fragments help history init statement"
expect "kastero-files he" "help"
expect "kastero-files h" "help history"
# help tells of one command, and takes nothing after it.
expect "kastero-files help " "accounts audit backup check copy day digest fragments history init statement"
expect "kastero-files help st" "statement"
expect "kastero-files help day " ""
expect "kastero-files help -" ""
expect "kastero-files -" "--help --version"
expect "kastero-files accounts --format " "csv json table"
expect "kastero-files accounts --format=" "csv json table"
expect "kastero-files fragments --format=j" "json"
expect "kastero-files statement --" "--format --from --help --to"
expect "kastero-files history --account 12 --f" "--format --from"
expect "kastero-files history --format=csv --" "--account --from --help --to"
expect "kastero-files day --" "--by-operator --help"
expect "kastero-files copy --re" "--replace"
expect "kastero-files check --" "--help --no-progress --progress"
expect "kastero-files backup --progress --" "--help --no-progress --replace"
expect "kastero-files audit --n" "--no-progress"
expect "kastero-files audit --" "--digest --help --no-progress --progress"
expect "kastero-files d" "day digest"
expect "kastero-files digest --" "--help"
expect "kastero-files digest bo" "books"
expect "kastero-files digest books b" ""
# A digest is typed back (one quoted word), not completed; the book
# after it is.
expect "kastero-files audit --digest " ""
expect "kastero-files audit --digest LINE bo" "books"
# Where a value is due, nothing but the value.
expect "kastero-files statement 2 --from " ""
# Folders, never files, where a book or a destination goes.
expect "kastero-files check bo" "books"
expect "kastero-files accounts --format csv b" "backups books"
expect "kastero-files backup backups b" "backups books"
expect "kastero-files copy books tw" "two words"
# An account number or a day first, then the book; then nothing.
expect "kastero-files statement b" ""
expect "kastero-files statement 12 b" "backups books"
expect "kastero-files day 14/8/1997 --by-operator bo" "books"
expect "kastero-files audit books b" ""

if [[ $failures -gt 0 ]]; then
  echo "$failures completion(s) wrong"
  exit 1
fi
echo "all completions as expected"
