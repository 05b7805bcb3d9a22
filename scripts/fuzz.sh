#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan+UBSan) and runs every fuzz target for a
# bounded time on a copy of its seed corpus under fuzz/corpus/ (the checked-in one is never
# written). Prints the executions per target; fails on any finding (crash, leak, undefined
# behaviour, time-out, memory limit), keeping the input that caused it in build/fuzz/findings/.
#   scripts/fuzz.sh [seconds per target, default 20] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(draytek_db report_store registry router_reply report_sink)
rss_mb=2048 # per process; the targets stay far below it

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Scratch space on a memory file system where there is one: the store target fsyncs.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/halvorn-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
findings=build/fuzz/findings
failed=()
for target in "${targets[@]}"; do
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/tmp" "$dir/artifacts"
  cp fuzz/corpus/"$target"/* "$dir/corpus/"
  status=0
  TMPDIR="$dir/tmp" QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    >"$dir/log" 2>&1 || status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$dir/log")
  if [ "$status" -ne 0 ] || compgen -G "$dir/artifacts/*" >/dev/null; then
    failed+=("$target")
    mkdir -p "$findings/$target"
    cp "$dir"/artifacts/* "$findings/$target/" 2>/dev/null || true
    cp "$dir/log" "$findings/$target/log"
    echo "fuzz_$target: FINDING (exit $status); input and log in $findings/$target/" >&2
    grep -E -m 20 'ERROR|SUMMARY|fuzz check failed|runtime error|Test unit written' "$dir/log" >&2 || tail -20 "$dir/log" >&2
  else
    echo "fuzz_$target: ${execs:-?} executions in ${seconds} s, no finding"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
