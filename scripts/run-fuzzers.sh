#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the same number of seconds,
# as many side by side as there are jobs (one core each, so each makes as
# many runs as it would alone), each from its seed corpus fuzz/corpus/<room>/
# (the part of its name before the first "_"). New inputs go to
# <build>/corpus/<name>, crashes to <build>/artifacts, each fuzzer's output
# to <build>/logs/<name>.log. Prints a line as each starts and its final
# figures as each ends; a fuzzer that fails shows the end of its log and
# fails the run, after the others have ended.
#
#   scripts/run-fuzzers.sh <build> <seconds> <timeout> <jobs>
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 seconds=$2 timeout=$3 jobs=$4

mkdir -p "$build/artifacts" "$build/logs"
fuzzers=()
for f in "$build"/fuzz/*_fuzz; do
  [[ -x $f ]] && fuzzers+=("$f")
done
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "run-fuzzers: no fuzzers in $build/fuzz" >&2
  exit 1
fi

run_one() {
  local f=$1 name room
  name=$(basename "$f")
  room=${name%%_*}
  mkdir -p "$build/corpus/$name"
  "$f" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "fuzz/corpus/$room" >"$build/logs/$name.log" 2>&1
}

declare -A running=()  # pid -> fuzzer
failed=()
finish() {  # waits for one fuzzer to end and reports it
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local f=${running[$pid]} name
  name=$(basename "$f")
  unset "running[$pid]"
  if [[ $status -ne 0 ]]; then
    failed+=("$name")
    echo "fuzz: $name FAILED (exit status $status; log: $build/logs/$name.log)"
    tail -60 "$build/logs/$name.log"
  else
    echo "fuzz: $name ended: $(grep -h 'stat::number_of_executed_units' "$build/logs/$name.log" | tr -s ' ')"
  fi
}
for f in "${fuzzers[@]}"; do
  while [[ ${#running[@]} -ge $jobs ]]; do finish; done
  echo "fuzz: $(basename "$f") for $seconds s"
  run_one "$f" &
  running[$!]=$f
done
while [[ ${#running[@]} -gt 0 ]]; do finish; done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "run-fuzzers: failed: ${failed[*]}" >&2
  exit 1
fi
