#!/usr/bin/env bash
# Runs make targets one after the other as the stages of a run, prints each
# stage's wall time as it ends and, at the end (or at the first stage that
# fails), the table of them all.
#
#   scripts/stages.sh <target>...
#
# A target named "windows?" runs test-windows where mingw-w64 and Wine are
# present or installable, and says so where they are not.
set -uo pipefail
cd "$(dirname "$0")/.."

make=${MAKE:-make}
table=()
run_started=$(date +%s)

clock() {
  local s=$1
  printf '%d min %02d s' $((s / 60)) $((s % 60))
}

summary() {
  echo "stage times:"
  local row
  for row in "${table[@]}"; do echo "  $row"; done
  echo "  $(printf '%-14s' total) $(clock $(($(date +%s) - run_started)))"
}

for stage in "$@"; do
  if [[ $stage == "windows?" ]]; then
    if ! scripts/build-windows.sh --check; then
      echo "make test: Windows build skipped (no mingw-w64 or Wine on this machine)"
      continue
    fi
    stage=test-windows
  fi
  echo "== stage $stage"
  started=$(date +%s)
  "$make" --no-print-directory "$stage"
  status=$?
  took=$(($(date +%s) - started))
  if [[ $status -ne 0 ]]; then
    table+=("$(printf '%-14s' "$stage") $(clock $took)  FAILED")
    echo "== stage $stage failed after $(clock $took)"
    summary
    exit "$status"
  fi
  table+=("$(printf '%-14s' "$stage") $(clock $took)")
  echo "== stage $stage: $(clock $took)"
done
summary
