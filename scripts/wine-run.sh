#!/usr/bin/env bash
# Runs a Windows program under Wine, in a private Wine prefix, without a
# display or standard input (CTest's emulator for the Windows build).
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#
# The prefix is DIR (the Windows build passes build/windows/wine-prefix),
# else $CORVEX_WINEPREFIX, else ~/.cache/corvex/wine-prefix.
#
# A new prefix is made once, quietly (no Mono or Gecko prompts, no dialogs,
# Windows 10). wineboot is run once per machine and Wine version, into a
# template under ~/.cache/corvex/wine-template/; a prefix is a copy of it
# whose unchanging files (the ~600 MB of Wine's DLLs) are hard links. The
# registry files, which Wine rewrites in place, are real copies.
set -euo pipefail

export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}  # CI may run without one
cache=${XDG_CACHE_HOME:-$HOME/.cache}/corvex

prefix=${CORVEX_WINEPREFIX:-$cache/wine-prefix}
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

export WINEARCH=win64
export WINEDEBUG=-all
export WINELOADER=$wine
# No Mono or Gecko install prompts, no crash dialog, no display.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

wineserver_wait() {
  local server
  for server in "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver" wineserver64 wineserver; do
    if command -v "$server" >/dev/null 2>&1; then
      WINEPREFIX=$1 "$server" -w </dev/null >/dev/null 2>&1 || true
      return
    fi
  done
}

wine_version=$("$wine" --version 2>/dev/null | tr -d '\n' | tr -c 'A-Za-z0-9.' '_')
ready_mark="ready $wine_version"

is_ready() { [[ -f "$1/.corvex-ready" ]] && [[ "$(cat "$1/.corvex-ready")" == "$ready_mark" ]]; }

# Runs wineboot into a fresh folder $1.
boot_prefix() {
  local dir=$1 log="$1.init.log"
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! WINEPREFIX=$dir "$wine" wineboot --init </dev/null >"$log" 2>&1; then
    echo "wine-run: wineboot failed in $dir (see $log)" >&2
    exit 1
  fi
  wineserver_wait "$dir"
  # Debian's Wine starts new prefixes as Windows 7; the product runs on 10.
  WINEPREFIX=$dir "$wine" winecfg -v win10 </dev/null >>"$log" 2>&1 || true
  # No "program has crashed" dialog: a crashing test just fails.
  WINEPREFIX=$dir "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >>"$log" 2>&1 || true
  wineserver_wait "$dir"
  echo "$ready_mark" >"$dir/.corvex-ready"
}

init_prefix() {
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  is_ready "$prefix" && return
  wineserver_wait "$prefix"  # an older prefix's server, if any

  local template="$cache/wine-template/$wine_version"
  if [[ "$template" != "$prefix" ]]; then
    mkdir -p "$(dirname "$template")"
    exec 7>"$template.lock"
    flock 7
    is_ready "$template" || boot_prefix "$template"
    exec 7>&-
    rm -rf "$prefix"
    if cp -al "$template" "$prefix" 2>/dev/null; then
      local f
      for f in "$prefix"/*.reg; do
        cp --remove-destination "$template/$(basename "$f")" "$f"
      done
    else
      rm -rf "$prefix"
      cp -a "$template" "$prefix"  # another file system: a plain copy
    fi
  else
    boot_prefix "$prefix"
  fi
  exec 9>&-
}

is_ready "$prefix" || init_prefix

export WINEPREFIX=$prefix

# A Wine program waits for its prefix's wineserver to answer most of its
# system calls. When the programs of a run share the processors they may
# use, each answer also waits for the server to be scheduled: two
# end-to-end shards side by side on two processors took half as long again
# as each on a processor of its own. So the program, and the server and
# services it starts (they inherit the choice), run on one of those
# processors that no other program of this script holds; with none free,
# on all of them, as they do where no lock can be made: the pin saves time
# and guards nothing. The processor's lock is file descriptor 8, held while
# this script runs; the programs it starts do not get it.
pin_to_free_cpu() {
  command -v taskset >/dev/null 2>&1 || return 0
  local list part cpu cpus=()
  list=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || return 0
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then
      for ((cpu = ${part%-*}; cpu <= ${part#*-}; cpu++)); do cpus+=("$cpu"); done
    else
      cpus+=("$part")
    fi
  done
  ((${#cpus[@]} > 1)) || return 0
  local dir=${TMPDIR:-/tmp}/corvex-cpus
  mkdir -p "$dir" 2>/dev/null || return 0
  for cpu in "${cpus[@]}"; do
    # In braces: "exec 8>f 2>/dev/null" would send the script's own errors to
    # /dev/null from then on.
    { exec 8>"$dir/$cpu.lock"; } 2>/dev/null || continue
    if flock -n 8; then
      taskset -pc "$cpu" $$ >/dev/null 2>&1 || exec 8>&-
      return 0
    fi
  done
  exec 8>&-
}
pin_to_free_cpu

# Programs that start together in a prefix whose server is not up race to
# start it and Wine's service processes, and such a start has hung for good.
# So no program starts alone into a cold prefix: under the prefix's lock, a
# trivial program is run to its end first (it brings the server and the
# services up, or finds them up), and the program starts while they run.
exec 9>"$prefix.lock"
flock 9
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 8>&- &
warm=$!
wait "$warm" || true
flock -u 9
exec 9>&-
# The program's output goes through a file, and this script waits for the
# program's own process, not for the end of its output: the first program in
# a prefix starts wineserver and Wine's service processes, which inherit its
# standard output and keep it open while any other program of the prefix
# runs. Through a pipe, CTest would wait for all of them.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
started=$(date +%s%N)
"$wine" "$@" </dev/null >"$out" 2>&1 8>&- &
program=$!
trap 'kill "$program" 2>/dev/null' TERM INT HUP
status=0
wait "$program" || status=$?
while kill -0 "$program" 2>/dev/null; do  # a signal ended the wait, not the program
  wait "$program" || status=$?
done
cat "$out"
# A program that fails says so itself, mostly; one that dies before its
# first line (a start Wine could not finish, a crash in its static
# constructors) leaves only its exit status. A Windows exception ends a
# program with the exception code, of which the status keeps the low byte
# (an access violation, C0000005h, gives 5).
if ((status != 0)); then
  took=$((($(date +%s%N) - started) / 1000000))
  what="after $((took / 1000)).$(printf '%03d' $((took % 1000))) s"
  [[ -s "$out" ]] || what+=", having written nothing"
  echo "wine-run: $(basename "$1") ended with status $status $what" >&2
fi
exit "$status"
