#!/bin/bash
# Builds the benchmarks in a build folder of their own (Release, with
# -DKASTERO_BENCH=ON), runs every one of them with several repetitions in
# random order, and prints each figure as a ratio to its baseline of the
# same run, from the medians. Every benchmark makes its data under /tmp and
# removes it at the end; the results stay in BUILD/bench-results.
#   bench/run_all.sh [BUILD_DIR] [REPETITIONS]
# The database benchmark needs the PostgreSQL 15 server programs (Debian
# postgresql-15, or KASTERO_PG_BIN); KASTERO_BENCH_ACCOUNTS makes its large
# book smaller when the load would take too long. The saves of many
# counters against pgbench and SQLite take long and run apart:
# bench/counters.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
reps=${2:-5}
# Absolute: the benchmarks work in folders of their own under /tmp.
mkdir -p "$build"
build=$(cd "$build" && pwd)

cmake -S "$here" -B "$build" -DKASTERO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target files_bench statement_bench terminal_bench \
  transaction_bench saves_bench database_bench pair_bench kastero-generate >/dev/null

results=$build/bench-results
mkdir -p "$results"
run() {  # NAME [ARGS...]: the benchmark's JSON in $results/NAME.json
  local name=$1
  shift
  "$build/bench/$name" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@" \
    >"$results/$name.txt" 2>"$results/$name.err" || {
    cat "$results/$name.err" >&2
    return 1
  }
  # The benchmark's own notes (the data it made), without the machine's context.
  grep -vE '^(Run on|CPU Caches|  L[0-9]|Load Average|\*\*\*WARNING|[0-9]{4}-[0-9]{2}-|Running )' \
    "$results/$name.err" | sed 's/^/  /' || true
}

echo "== terminal output against a naive writer"
run terminal_bench
python3 "$here/bench/ratios.py" terminal "$results/terminal_bench.json"

echo "== statement and list of accounts against block reads"
run statement_bench
python3 "$here/bench/ratios.py" statement "$results/statement_bench.json"

echo "== lookups and removal on the data files against block reads"
bash "$here/bench/run_files_bench.sh" "$build" "$reps"

echo "== one transaction on the last of 1,000,000 accounts"
run transaction_bench
python3 "$here/bench/ratios.py" transaction "$results/transaction_bench.json"

echo "== saves a second with several counters on one folder"
df -T /tmp | tail -1 | awk '{print "  /tmp: " $2 " on " $1}'
run saves_bench
python3 "$here/bench/ratios.py" saves "$results/saves_bench.json"

echo "== database book against folder book"
run database_bench
python3 "$here/bench/ratios.py" database "$results/database_bench.json"

echo "== the book on a primary and its synchronous standby against one server"
"$build/bench/pair_bench" 2>"$results/pair_bench.err" | tee "$results/pair_bench.txt" | sed 's/^/  /'
