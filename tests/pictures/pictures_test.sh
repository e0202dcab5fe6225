#!/usr/bin/env bash
# The pictures of the screens in docs/pictures are what the screens draw
# now: the tool draws them again in a scratch folder and each is compared.
# Usage: pictures_test.sh SCREEN_PICTURES_TOOL PICTURES_DIR
set -u
tool=$1
kept=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$tool" "$work/drawn"; then
  echo "FAIL: $tool could not draw the pictures"
  exit 1
fi
# Twice, to show that nothing of the moment (a date, a folder) gets in.
"$tool" "$work/again" || exit 1

status=0
for drawn in "$work"/drawn/*.svg; do
  name=$(basename "$drawn")
  if ! cmp -s "$drawn" "$work/again/$name"; then
    echo "FAIL: $name comes out differently from one drawing to the next"
    status=1
  fi
  if [ ! -e "$kept/$name" ]; then
    echo "FAIL: $kept/$name is missing"
    status=1
  elif ! cmp -s "$drawn" "$kept/$name"; then
    echo "FAIL: $kept/$name is not what the screen draws now; the first differences:"
    diff "$kept/$name" "$drawn" | head -n 12
    status=1
  fi
done
for old in "$kept"/*.svg; do
  [ -e "$old" ] || continue
  if [ ! -e "$work/drawn/$(basename "$old")" ]; then
    echo "FAIL: $old is no screen's picture any more"
    status=1
  fi
done

# Each must be well-formed XML, or no viewer shows it.
if command -v python3 >/dev/null; then
  for drawn in "$work"/drawn/*.svg; do
    python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$drawn" ||
      { echo "FAIL: $(basename "$drawn") is not well-formed XML"; status=1; }
  done
fi

if [ "$status" -ne 0 ]; then
  echo "If the screens changed on purpose, draw the pictures again and commit them:"
  echo "  $tool $kept"
fi
exit "$status"
