#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan) and runs them.
#
#   scripts/fuzz.sh [seconds]   every target at once for that long (default 3600),
#                               the machine's cores shared out among them; new
#                               inputs go to build/fuzz/corpus/<target>, findings
#                               to build/fuzz/artifacts/<target>, logs to
#                               build/fuzz/logs/<target>.
#   scripts/fuzz.sh --smoke     each target over its committed seeds for a few
#                               seconds (scripts/test.sh runs this).
#
# Prints each target's executions and findings; fails when any target found
# a crash, a leak, a time-out or a broken property.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

smoke=0
seconds=3600
case "${1:-}" in
  --smoke) smoke=1; seconds=${2:-3} ;;
  "") ;;
  *) seconds=$1 ;;
esac

bash scripts/build.sh fuzz

bin=build/fuzz/tests/fuzz
seeds=tests/fuzz/corpus
mapfile -t targets < <(cd "$bin" && ls -1 *_fuzzer | sort)
# The lane message first: it gets a spare core before the others.
for i in "${!targets[@]}"; do
  if [ "${targets[$i]}" = lane_message_fuzzer ]; then
    targets=("lane_message_fuzzer" "${targets[@]:0:$i}" "${targets[@]:$((i + 1))}")
    break
  fi
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cores=$(nproc)
count=${#targets[@]}
pids=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  name=${t%_fuzzer}
  jobs=1
  if [ "$smoke" = 0 ]; then
    jobs=$(( cores / count ))
    [ "$i" -lt $(( cores % count )) ] && jobs=$(( jobs + 1 ))
    [ "$jobs" -lt 1 ] && jobs=1
  fi
  corpus=build/fuzz/corpus/$name
  artifacts=build/fuzz/artifacts/$name
  logs=build/fuzz/logs/$name
  [ "$smoke" = 1 ] && corpus=build/fuzz/smoke-corpus/$name && rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/fuzz-*.log
  (
    cd "$logs"
    "$root/$bin/$t" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$root/$artifacts/" "$root/$corpus" "$root/$seeds/$name" \
      >/dev/null 2>&1 || true
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

failed=0
printf '%-24s %6s %14s %8s %s\n' target jobs executions corpus findings
for t in "${targets[@]}"; do
  name=${t%_fuzzer}
  logs=build/fuzz/logs/$name
  corpus=build/fuzz/corpus/$name
  [ "$smoke" = 1 ] && corpus=build/fuzz/smoke-corpus/$name
  runs=0
  jobs=0
  for log in "$logs"/fuzz-*.log; do
    [ -f "$log" ] || continue
    jobs=$(( jobs + 1 ))
    n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
    runs=$(( runs + ${n:-0} ))
  done
  findings=$(ls -1 "build/fuzz/artifacts/$name" 2>/dev/null | tr '\n' ' ')
  # A job that ended without its final statistics stopped on a finding.
  stopped=$(grep -l -E "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|property failed" \
              "$logs"/fuzz-*.log 2>/dev/null | tr '\n' ' ' || true)
  printf '%-24s %6s %14s %8s %s\n' "$t" "$jobs" "$runs" "$(ls -1 "$corpus" | wc -l)" \
    "${findings:-none}${stopped:+ (see $stopped)}"
  if [ -n "$findings" ] || [ -n "$stopped" ] || [ "$runs" = 0 ]; then failed=1; fi
done
exit "$failed"
