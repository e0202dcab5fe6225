#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what lands there: the
# two programs, which run; their manual pages, which man reads without a
# warning; the bash completion; and nothing else.
# Usage: tools/check_install.sh BUILD_DIR
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in cmake man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed (man: Debian package man-db)"; exit 1; }
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --build "$build" -j"$(nproc)" >/dev/null || { echo "FAIL: the build failed"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install failed"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The pages are gzipped where gzip was found at configure time.
page() {
  if [ -e "$prefix/share/man/man1/$1.gz" ]; then echo "share/man/man1/$1.gz"; else echo "share/man/man1/$1"; fi
}
expected=(bin/kastero bin/kastero-files "$(page kastero.1)" "$(page kastero-files.1)"
  share/bash-completion/completions/kastero-files)
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# Nothing more: no libraries, tests or tools of the build.
while IFS= read -r f; do
  case " ${expected[*]} " in
    *" $f "*) ;;
    *) fail "$f is installed but belongs to no install component" ;;
  esac
done < <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)

for p in kastero.1 kastero-files.1; do
  file=$prefix/$(page "$p")
  [ -f "$file" ] || continue
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $p: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q '^NAME' || fail "$p shows no NAME section"
done

[ -x "$prefix/bin/kastero" ] && {
  got=$("$prefix/bin/kastero" --version) || fail "the installed kastero --version failed"
  [ "$got" = "kastero $version" ] || fail "the installed kastero --version says '$got', not 'kastero $version'"
}
[ -x "$prefix/bin/kastero-files" ] && {
  "$prefix/bin/kastero-files" --help >/dev/null || fail "the installed kastero-files --help failed"
}
completion=$prefix/share/bash-completion/completions/kastero-files
[ -f "$completion" ] && {
  bash -c '. "$1" && complete -p kastero-files' _ "$completion" >/dev/null ||
    fail "the installed completion does not register for kastero-files"
}

if [ "$status" -eq 0 ]; then echo "install into a scratch prefix: as expected"; fi
exit "$status"
