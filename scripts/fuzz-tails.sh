#!/usr/bin/env bash
# The inventory fuzzer's seed inputs, each run once with
# INVENTORY_FUZZ_TAILS=compare (fuzz/inventory_fuzz.cpp: a second run with
# every reply byte no answer filled set to A5h must give the same tree). The
# seeds are named one by one, in <jobs> shares run side by side; each
# share's output goes to <build>-tails.<n>.log, and a share that fails shows
# the end of its log.
#
#   scripts/fuzz-tails.sh <build> <timeout> <jobs>
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 timeout=$2 jobs=$3

seeds=(fuzz/corpus/inventory/*)
rm -f "$build"-tails.*.log
pids=()
for ((share = 0; share < jobs; share++)); do
  mine=()
  for ((i = share; i < ${#seeds[@]}; i += jobs)); do mine+=("${seeds[i]}"); done
  [[ ${#mine[@]} -gt 0 ]] || continue
  INVENTORY_FUZZ_TAILS=compare "$build/fuzz/inventory_fuzz" -timeout="$timeout" "${mine[@]}" \
    >"$build-tails.$share.log" 2>&1 &
  pids+=("$!:$share")
done
failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    log="$build-tails.${entry#*:}.log"
    tail -60 "$log"
    echo "make: fuzz-tails failed (log: $log)"
    failed=1
  fi
done
[[ $failed -eq 0 ]] || exit 1
echo "fuzz-tails: $(cat "$build"-tails.*.log | grep -c '^Executed') of ${#seeds[@]} seeds alike"
