#!/usr/bin/env bash
# Runs tarvo-host in the sample package folder and prints what it answers.
set -uo pipefail
build=${1:-build/linux}
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/$build/bin/tarvo-host"
cd "$root/examples/packages/sample"
echo "== tarvo-host in examples/packages/sample"
"$host" "${@:2}"
echo "== exit status $?"
