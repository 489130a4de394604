#!/usr/bin/env bash
# Keeps one run of tarvo-host as a folder the sweep's judge reads
# (corvex-sweep-judge [--clean CLEAN_RUN_FOLDER] RUN_FOLDER):
#   scenario.json     the server as the run started, faults included
#   state-after.json  the simulator's state file after the run (absent: no device changed)
#   trace.txt         the simulator's trace, with the product's clock and the
#                     host's mark of Install's answer
#   stdout.txt        tarvo-host's standard output and error (Install's message with it)
#   exit              tarvo-host's exit code, as text
#   args              its arguments, one a line
#   log/              the engineering log folder (its logs)
#   record.json       the run record (README, "The run record"), kept apart from
#                     the logs
# The run starts from no state file (a simulated server just powered on), in
# a copy of the package, with the system drive in a scratch folder.
#
# Usage: scripts/record-run.sh SCENARIO PACKAGE_FOLDER OUT [tarvo-host arguments]
# CORVEX_HOST names the tarvo-host to run (its library beside it; default the
# plain tree's, build/linux/bin/tarvo-host); CORVEX_TIME_SCALE (default 1000)
# is handed to the run.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 SCENARIO PACKAGE_FOLDER OUT [tarvo-host arguments]" >&2
  exit 2
fi
scenario=$1 package=$2 out=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
host=${CORVEX_HOST:-$root/build/linux/bin/tarvo-host}
[ -f "$scenario" ] || { echo "$0: no scenario at $scenario" >&2; exit 2; }
[ -d "$package" ] || { echo "$0: no package folder at $package" >&2; exit 2; }
[ -x "$host" ] || { echo "$0: no tarvo-host at $host (build the plain tree, or name one with CORVEX_HOST)" >&2; exit 2; }
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  echo "$0: $out is there and not empty" >&2
  exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/package" "$work/sys"
cp "$package"/* "$work/package/"
cp "$scenario" "$out/scenario.json"
: > "$out/args"
for arg in "$@"; do printf '%s\n' "$arg" >> "$out/args"; done
set +e
(
  cd "$work/package" &&
    systemdrive="$work/sys" CORVEX_SIM_SERVER="$out/scenario.json" CORVEX_SIM_STATE="$out/state-after.json" \
    CORVEX_SIM_TRACE="$out/trace.txt" CORVEX_SIM_TRACE_CLOCK=1 CORVEX_TIME_SCALE="${CORVEX_TIME_SCALE:-1000}" \
    "$host" "$@" > "$out/stdout.txt" 2>&1
)
status=$?
set -e
echo "$status" > "$out/exit"
[ -f "$out/trace.txt" ] || : > "$out/trace.txt"
mkdir -p "$out/log"
if [ -d "$work/sys/tvksystem/log" ]; then cp -R "$work/sys/tvksystem/log/." "$out/log/"; fi
# The run record stands beside the logs, not among them.
for record in "$out"/log/*.json; do
  [ -f "$record" ] || continue
  mv "$record" "$out/record.json"
done
echo "record-run: tarvo-host exited with $status; the run is kept in $out"
