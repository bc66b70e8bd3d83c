#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz/ (cmake --preset fuzz) for SECONDS
# seconds each, up to JOBS at once (default 5), each on a working copy of its
# seed corpus in tests/fuzz/corpus/ with its dictionary. First every kept
# reproducer of tests/fuzz/regressions/TARGET/ runs once. Prints each target's
# runs (inputs executed) and exits non-zero on any finding, leaving the crash
# input and the log in the working folder it names.
#   scripts/run-fuzz.sh [SECONDS] [JOBS] [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-5}
work=${3:-$(mktemp -d /tmp/qel-fuzz.XXXXXX)}
targets=(scene node_blocks cases light_filter render obj http)
dict_of() { case "$1" in render) echo scene ;; *) echo "$1" ;; esac; }

run_one() {
  local t=$1 exe=build-fuzz/fuzz/fuzz_$1
  mkdir -p "$work/$t"
  local regressions=(tests/fuzz/regressions/$t/*)
  if [ -e "${regressions[0]}" ]; then
    "$exe" -rss_limit_mb=4096 "${regressions[@]}" > "$work/$t.regressions.log" 2>&1 \
      || { echo "fuzz_$t: a kept reproducer fails again (see $work/$t.regressions.log)"; return 1; }
  fi
  # -timeout is the time limit per input: an input that takes longer is a finding.
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -dict="tests/fuzz/$(dict_of "$t").dict" -artifact_prefix="$work/$t/" \
       "$work/$t" "tests/fuzz/corpus/$t" > "$work/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t.log" | grep -o '[0-9]*$') runs in ${seconds} s, no finding"
  else
    echo "fuzz_$t: FINDING (see $work/$t.log and $work/$t/)"
    grep -m1 -E 'fuzz finding|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error' "$work/$t.log" || true
    return 1
  fi
}

status=0
for t in "${targets[@]}"; do
  [ -x "build-fuzz/fuzz/fuzz_$t" ] || { echo "fuzz_$t: not built (cmake --preset fuzz && cmake --build --preset fuzz)"; status=1; continue; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  { result=0; run_one "$t" || result=1; echo "$result" > "$work/$t.status"; } &
done
wait
for t in "${targets[@]}"; do
  [ "$(cat "$work/$t.status" 2>/dev/null)" = 0 ] || status=1
done
echo "fuzz work folder: $work"
exit $status
