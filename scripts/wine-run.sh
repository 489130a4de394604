#!/usr/bin/env bash
# Runs a Windows program under Wine, in a private Wine prefix, without a
# display or standard input (CTest's emulator for the Windows build).
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#
# The prefix is DIR, else $CORVEX_WINEPREFIX, else
# ${XDG_CACHE_HOME:-~/.cache}/corvex/wine-prefix. It is set up once, quietly,
# on first use (no Mono or Gecko prompts, no dialogs).
set -euo pipefail

prefix=${CORVEX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvex/wine-prefix}
if [[ "${1:-}" == --prefix ]]; then
  prefix=$2
  shift 2
fi
prefix=$(realpath -m "$prefix")  # Wine wants an absolute path
if [[ $# -eq 0 ]]; then
  echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...]" >&2
  exit 64
fi

# wine64 directly: Debian's /usr/bin/wine wrapper nags about wine32.
wine=
for w in wine64 /usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then wine=$(command -v "$w"); break; fi
done
if [[ -z "$wine" ]]; then
  echo "wine-run: Wine is not installed (scripts/install-deps.sh windows)" >&2
  exit 127
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINELOADER=$wine
# No Mono or Gecko install prompts, no crash dialog, no display.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

init_prefix() {
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -f "$prefix/.corvex-ready" ]]; then
    mkdir -p "$prefix"
    log="$prefix.init.log"
    if ! "$wine" wineboot --init </dev/null >"$log" 2>&1; then
      echo "wine-run: wineboot failed in $prefix (see $log)" >&2
      exit 1
    fi
    wineserver_for_prefix -w
    # The prefix reports Windows 10 (Debian's Wine starts new prefixes as Windows 7).
    "$wine" winecfg -v win10 </dev/null >>"$log" 2>&1 || true
    # No "program has crashed" dialog: a crashing test just fails.
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >>"$log" 2>&1 || true
    wineserver_for_prefix -w
    touch "$prefix/.corvex-ready"
  fi
  exec 9>&-
}

wineserver_for_prefix() {
  local server
  for server in "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver" wineserver64 wineserver; do
    if command -v "$server" >/dev/null 2>&1; then
      "$server" "$@" </dev/null >/dev/null 2>&1 || true
      return
    fi
  done
}

[[ -f "$prefix/.corvex-ready" ]] || init_prefix

exec "$wine" "$@" </dev/null
