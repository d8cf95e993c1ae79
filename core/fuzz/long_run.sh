#!/usr/bin/env bash
# The longer fuzz run: builds the fuzz preset, then fuzzes each target (all, or those named) for
# SECONDS (default 600) from its committed corpus, three targets at a time (KX_FUZZ_JOBS).
# Inputs that found new paths are kept in build/fuzz/long/found/<target>/, crashing inputs in
# build/fuzz/long/crashes/, each target's output in build/fuzz/long/<target>.log.
#   core/fuzz/long_run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=600
if [[ ${1:-} =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
jobs=${KX_FUZZ_JOBS:-3}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in core/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" _fuzz.cpp)"); done
fi

./setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/core/fuzz
out=build/fuzz/long
mkdir -p "$out/crashes"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

fuzz_one() {
  local target=$1 status=0
  mkdir -p "$out/found/$target"
  "$bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$target-" "$out/found/$target" "core/fuzz/corpus/$target" \
    >"$out/$target.log" 2>&1 || status=$?
  echo "$status" >"$out/$target.status"
}

echo "fuzzing ${targets[*]} for $seconds s each, $jobs at a time"
for target in "${targets[@]}"; do
  [ -x "$bin/${target}_fuzz" ] || { echo "no fuzz target $target" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log" | tail -1)
  if [ "$(cat "$out/$target.status")" = 0 ]; then
    echo "$target: ${runs:-?} runs, nothing found"
  else
    echo "$target: FAILED after ${runs:-?} runs; see $out/$target.log and $out/crashes/"
    failed=1
  fi
done
exit $failed
