#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz and runs
# each one for SECONDS on a copy of its seed corpus. Fails when any target
# crashes, hangs, leaks or breaks a property; the input that did it is kept
# in the work folder named at the end, and replays with
#   build-fuzz/fuzz/<target>_fuzz <input>
#
#   tools/fuzz.sh SECONDS [TARGET...]     (all targets when none is named)
set -euo pipefail

seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=$(nproc)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" _fuzz.cpp)")
  done
fi

# libFuzzer comes with clang's runtime libraries; say so plainly if absent.
probe=$(mktemp -d "${TMPDIR:-/tmp}/kastero-fuzz-probe.XXXXXX")
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>"$probe/err"; then
  cat "$probe/err" >&2
  echo "fuzz.sh: clang++ cannot build a libFuzzer program; install clang and libclang-rt-dev" >&2
  exit 1
fi

CXX=clang++ cmake -S "$root" -B "$build" -DKASTERO_FUZZ=ON -DKASTERO_SANITIZE=ON \
  -DKASTERO_WERROR=ON -DKASTERO_BENCH=OFF >/dev/null
programs=()
for t in "${targets[@]}"; do programs+=("${t}_fuzz"); done
cmake --build "$build" -j"$jobs" --target "${programs[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kastero-fuzz.XXXXXX")
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus"
  cp "$root/fuzz/corpus/$t"/* "$work/$t/corpus/"
  status=ok
  # -timeout: one input running this long is a hang. -malloc_limit_mb: an
  # input is at most 8 KiB, so one allocation of 64 MiB is a length taken
  # from the input without holding it to what the input holds.
  (cd "$work/$t" && "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -max_len=8192 -malloc_limit_mb=64 -print_final_stats=1 -artifact_prefix="$work/$t/" corpus >log 2>&1) ||
    status=FAILED
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
  corpus=$(find "$work/$t/corpus" -type f | wc -l)
  printf '%-20s %-6s %10s runs in %s s, corpus %s\n' "$t" "$status" "${runs:-?}" "$seconds" \
    "$corpus"
  if [ "$status" != ok ]; then
    failed+=("$t")
    grep -E 'property broken|ERROR|SUMMARY|Test unit written' "$work/$t/log" >&2 || true
  fi
done

echo "work folder: $work"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (see $work/<target>/log)" >&2
  exit 1
fi
