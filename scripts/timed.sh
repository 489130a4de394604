#!/usr/bin/env bash
# Runs a command and prints its wall time under a label, whatever its exit
# status (which it returns).
#
#   scripts/timed.sh <label> <command>...
set -uo pipefail
label=$1
shift
started=$(date +%s)
"$@"
status=$?
took=$(($(date +%s) - started))
printf '%s: %d min %02d s%s\n' "$label" $((took / 60)) $((took % 60)) "$([[ $status -eq 0 ]] || echo " (failed)")"
exit "$status"
