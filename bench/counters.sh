#!/bin/bash
# Builds counters_bench in a build folder of its own (Release, with
# -DKASTERO_BENCH=ON) and runs it once; the table goes to the terminal and
# to BUILD/bench-results/counters-MODE.txt, every figure to
# BUILD/bench-results/counters-MODE.json.
#   bench/counters.sh [--quick | --full] [more counters_bench arguments]
# BUILD is $KASTERO_BENCH_BUILD, or build-bench at the top of the tree. It
# needs the PostgreSQL server programs with pgbench (Debian postgresql-15
# and postgresql-contrib, or KASTERO_PG_BIN) and libsqlite3-dev. The quick
# mode takes about ten minutes, the full one about an hour.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KASTERO_BENCH_BUILD:-$here/build-bench}
mode=quick
for a in "$@"; do
  [ "$a" = --full ] && mode=full
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

cmake -S "$here" -B "$build" -DKASTERO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target counters_bench >/dev/null
[ -x "$build/bench/counters_bench" ] || {
  echo "counters_bench was not built: see the warnings of cmake -S $here -B $build" >&2
  exit 1
}

results=$build/bench-results
mkdir -p "$results"
# The progress on stderr, kept beside the table.
"$build/bench/counters_bench" --json "$results/counters-$mode.json" "$@" \
  2> >(tee "$results/counters-$mode.err" >&2) | tee "$results/counters-$mode.txt"
