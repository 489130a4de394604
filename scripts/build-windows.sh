#!/usr/bin/env bash
# The Windows build: corvexfw.dll, tarvo-host.exe and the test programs,
# cross-compiled with mingw-w64 (preset "windows"); CTest runs them under Wine.
#
#   scripts/build-windows.sh           install what is missing, build the
#                                      Expat/zlib cache, configure and build
#   scripts/build-windows.sh --check   exit 0 when mingw-w64 and Wine are
#                                      present or can be installed, else 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}  # CI may run without one
cd "$root"

have_tools() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || return 1
  command -v wine64 >/dev/null 2>&1 || [[ -x /usr/lib/wine/wine64 ]] || [[ -x /usr/lib64/wine/wine64 ]] || return 1
}

installable() {
  [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1 || return 1
  # Known to the package lists, or lists that an update may fill.
  apt-cache show g++-mingw-w64-x86-64-posix wine64 >/dev/null 2>&1 ||
    [[ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]]
}

if [[ "${1:-}" == --check ]]; then
  have_tools || installable
  exit
fi

started=$(date +%s)
scripts/install-deps.sh windows
scripts/build-windows-deps.sh
scripts/configure.sh windows
cmake --build --preset windows -j "${JOBS:-$(nproc)}"
echo "build-windows: built in $(($(date +%s) - started)) s"
