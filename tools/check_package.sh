#!/usr/bin/env bash
# Makes the Debian package of a build and checks it: the programs, their
# manual pages and the completion and nothing else; the fields, with the
# dependencies computed for every shared library the programs link; and,
# extracted into a scratch root, programs that run.
# Usage: tools/check_package.sh BUILD_DIR
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps readelf man; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is needed (Debian packages dpkg-dev, binutils, man-db)"; exit 1; }
done

cmake --build "$build" -j"$(nproc)" >/dev/null || { echo "FAIL: the build failed"; exit 1; }
rm -f "$build"/kastero_*.deb
log=$(cd "$build" && cpack -G DEB 2>&1) || { echo "$log"; echo "FAIL: cpack -G DEB failed"; exit 1; }
debs=("$build"/kastero_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "$log"
  echo "FAIL: cpack made no single kastero_*.deb in $build"
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# What it holds: these files, and no others.
expected=(./usr/bin/kastero ./usr/bin/kastero-files
  ./usr/share/man/man1/kastero.1.gz ./usr/share/man/man1/kastero-files.1.gz
  ./usr/share/bash-completion/completions/kastero-files)
held=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$held" || fail "the package lacks $f"
done
while IFS= read -r f; do
  case " ${expected[*]} " in
    *" $f "*) ;;
    *) fail "the package holds $f, which it should not" ;;
  esac
done <<<"$held"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kastero ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not '$version'"
for f in Maintainer Section Description Architecture; do
  [ -n "$(field "$f")" ] || fail "the package has no $f"
done
depends=$(field Depends)
[ -n "$depends" ] || fail "the package has no Depends"
echo "Depends: $depends"
# The package names alone, alternatives too: "libc6 (>= 2.34), a | b" gives libc6, a, b.
names=${depends//[,|]/$'\n'}
depended=$(awk 'NF {print $1}' <<<"$names")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x failed"; exit 1; }

# Every shared library the programs link comes from a package it depends on.
for program in kastero kastero-files; do
  [ -f "$root/usr/bin/$program" ] || continue
  while IFS= read -r soname; do
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n {print $NF; exit}')
    if [ -z "$path" ]; then
      fail "$program links $soname, which this system does not have"
      continue
    fi
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null)
    owner=${owner%%:*}
    if [ -z "$owner" ]; then
      fail "$program links $soname ($path), which no package holds"
    elif ! grep -qxF "$owner" <<<"$depended"; then
      fail "$program links $soname of $owner, but Depends has no $owner"
    fi
  done < <(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# The programs as installed, run from the scratch root.
if [ -x "$root/usr/bin/kastero" ]; then
  got=$("$root/usr/bin/kastero" --version) || fail "the packaged kastero --version failed"
  [ "$got" = "kastero $version" ] || fail "the packaged kastero --version says '$got'"
  echo "installed kastero --version: $got"
fi
if [ -x "$root/usr/bin/kastero-files" ]; then
  "$root/usr/bin/kastero-files" --help >/dev/null || fail "the packaged kastero-files --help failed"
fi
for p in kastero.1 kastero-files.1; do
  file=$root/usr/share/man/man1/$p.gz
  [ -f "$file" ] || continue
  gzip -t "$file" || fail "$p.gz is no gzip file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on the packaged $p: $warnings"
done
completion=$root/usr/share/bash-completion/completions/kastero-files
if [ -f "$completion" ]; then
  bash -c '. "$1" && complete -p kastero-files' _ "$completion" >/dev/null ||
    fail "the packaged completion does not register for kastero-files"
fi

if [ "$status" -eq 0 ]; then echo "package: as expected"; fi
exit "$status"
