#!/usr/bin/env bash
# Runs tarvo-host in the sample package folder, on the bundled simulated
# server, and prints what it answers.
# The logs go below %systemdrive%, which points into the build folder here so
# that the demo writes nothing outside the tree.
set -uo pipefail
build=${1:-build/linux}
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/$build/bin/tarvo-host"
export systemdrive="$root/$build/demo-systemdrive"
mkdir -p "$systemdrive"
# The bundled simulated server, unless another scenario is named.
export CORVEX_SIM_SERVER=${CORVEX_SIM_SERVER:-$root/examples/servers/storage-adapter.json}
cd "$root/examples/packages/sample"
echo "== tarvo-host in examples/packages/sample on $CORVEX_SIM_SERVER"
echo "== logs in $systemdrive/tvksystem/log"
"$host" "${@:2}"
status=$?
echo "== exit status $status"
