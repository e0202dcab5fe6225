#!/bin/bash
# Generates the benchmark data under /tmp, runs bench/files_bench, prints
# every figure as a ratio to its baseline of the same run, and deletes the
# data (about 1.5 GB at its largest) afterwards.
#   bench/run_files_bench.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
build=${1:?usage: run_files_bench.sh BUILD_DIR [REPETITIONS]}
reps=${2:-3}
data=$(mktemp -d /tmp/kastero-bench-XXXXXX)
trap 'rm -rf "$data"' EXIT

for accounts in 1000 100000 1000000; do
  mkdir "$data/a$accounts"
  # Each account has its opening entry; the largest book has ten entries an account.
  entries=$accounts
  [ "$accounts" = 1000000 ] && entries=10000000
  "$build/tools/generate_data/kastero-generate" "$data/a$accounts" "$accounts" "$entries"
done
ls -l "$data"/a*/

export KASTERO_BENCH_DATA=$data
"$build/bench/files_bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json --benchmark_out="$data/all.json" --benchmark_out_format=json >/dev/null
# Peak memory of each size alone, so that growth with the size would show.
for accounts in 1000 100000 1000000; do
  "$build/bench/files_bench" --benchmark_filter="FindAccount/$accounts/" \
    --benchmark_out="$data/rss$accounts.json" --benchmark_out_format=json >/dev/null
done
"$build/bench/files_bench" --benchmark_filter="RemoveEntries" \
  --benchmark_out="$data/rss_removal.json" --benchmark_out_format=json >/dev/null

python3 - "$data" <<'PY'
import json, sys, statistics, glob
data = sys.argv[1]
runs = json.load(open(f"{data}/all.json"))["benchmarks"]
times = {}
for r in runs:
    if r.get("run_type") == "iteration":
        times.setdefault(r["run_name"], []).append(r["real_time"])
med = {k: statistics.median(v) for k, v in times.items()}
print("median of %d runs; ratio = operation / baseline of the same run" % len(next(iter(times.values()))))
for n in (1000, 100000, 1000000):
    base = med[f"BM_MasterBlockRead/{n}/real_time"]
    for op in ("FindAccount", "LastAccountNumber"):
        t = med[f"BM_{op}/{n}/real_time"]
        print(f"{op:18} {n:>8} accounts: {t:10.1f} us  / block read {base:9.1f} us = {t/base:6.3f}")
small = med["BM_LastAccountNumber/1000/real_time"]
large = med["BM_LastAccountNumber/1000000/real_time"]
print(f"LastAccountNumber 1,000,000 / 1,000 accounts = {large/small:.3f}")
base = med["BM_LedgerTwoCopiesAndSync/iterations:3/real_time"]
t = med["BM_RemoveEntries/iterations:3/real_time"]
print(f"RemoveEntries 10,000,000 entries: {t:.0f} ms / two copies+fsync {base:.0f} ms = {t/base:.3f}")
print(f"ledger block read: {med['BM_LedgerBlockRead/real_time']:.0f} ms")
def peak(name):
    return max(r["peak_rss_kb"] for r in json.load(open(f"{data}/{name}.json"))["benchmarks"])
peaks = {n: peak(f"rss{n}") for n in (1000, 100000, 1000000)}
print("peak RSS of a process doing only the lookups: " +
      ", ".join(f"{n:,} accounts {k:.0f} KiB" for n, k in peaks.items()) +
      f"; 1,000,000 / 100,000 = {peaks[1000000]/peaks[100000]:.3f}")
print(f"peak RSS of a process doing only the removal of 10,000,000 entries: {peak('rss_removal'):.0f} KiB")
PY
