#!/usr/bin/env bash
# The demo: tarvo-host in a copy of samples/demo-package, against the bundled
# simulated server (samples/demo-server.json), with a state file
# that keeps what the run flashed: the simulated server starts the next run
# from it as after a reboot (what a flash left pending runs then).
# `make demo-reset` deletes the state file.
# Usage: samples/demo.sh <build folder> [tarvo-host arguments]
set -uo pipefail
build=${1:-build/linux}
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/$build/bin/tarvo-host"
work="$root/$build/demo"
export systemdrive="$work/systemdrive"
export CORVEX_SIM_SERVER=${CORVEX_SIM_SERVER:-$root/samples/demo-server.json}
export CORVEX_SIM_STATE=${CORVEX_SIM_STATE:-$work/server-state.json}
mkdir -p "$systemdrive" "$work/package"
cp "$root"/samples/demo-package/* "$work/package/"
cd "$work/package"
echo "== tarvo-host in samples/demo-package on $(basename "$CORVEX_SIM_SERVER") (state: $CORVEX_SIM_STATE)"
"$host" /s "${@:2}" | sed -n '/^============ Summary/,$p'
status=${PIPESTATUS[0]}
# What the run flashed, device by device, from its engineering log.
log=$(ls -t "$systemdrive"/tvksystem/log/QV*_[0-9]*.log 2>/dev/null | grep -v _API_ | head -1)
if [ -n "$log" ]; then
  grep -a "Flashing device: \|Complete flash, status" "$log" | tr -d '\r' |
    sed -e 's/^\[[^]]*\] //' -e 's/^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]* //' -e 's/^/   /'
fi
echo "== exit status $status; logs in $systemdrive/tvksystem/log"
