#!/usr/bin/env bash
# Configures the tree of a preset (build/<preset>) where it needs it: where
# it was never configured, where its last configure did not end, where the
# presets (CMakePresets.json, CMakeUserPresets.json) changed since, or where
# the tree's cache holds another value than the preset sets (a
# `cmake build/<preset> -DNAME=...` since, which the preset puts back). Any
# other input of the configure (a CMake file, a file the unity batches were
# read from) makes the build configure the tree again by itself.
#
#   scripts/configure.sh <preset>
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
tree=build/$preset
stamp=$tree/CMakeFiles/corvex-presets.stamp

# What the presets are now: their text, as the last configure saw it.
presets() {
  local file
  for file in CMakePresets.json CMakeUserPresets.json; do
    echo "== $file"
    [[ ! -f $file ]] || cat "$file"
  done
}

# Whether the cache holds every value the preset sets, as it sets it
# (scripts/preset_cache.cmake says nothing then).
cacheAgrees() {
  local differs
  differs=$(cmake -DPRESET="$preset" -DCACHE="$tree/CMakeCache.txt" -P scripts/preset_cache.cmake 2>&1) &&
    [[ -z $differs ]]
}

if [[ -f $tree/build.ninja && -f $tree/CMakeCache.txt && -f $stamp ]] && presets | cmp -s - "$stamp" &&
  cacheAgrees; then
  exit 0
fi
rm -f "$stamp"
mkdir -p "$tree/CMakeFiles"
# A tree configured for the first time starts from what the other trees made
# of the sources for their unity batches (cmake/Unity.cmake): each file's
# facts, kept under the file's content and the reading's own text, and each
# target's batches, kept with a digest of all they were placed from, which a
# target whose files differ in this tree does not match. What none of them
# read or placed is done here: about 12 s less of each first configure.
# The facts are linked (a tree never writes one again, it replaces or
# removes it), the batches copied (a tree writes its own over them).
unity=$tree/CMakeFiles/corvex_unity
if [[ ! -d $unity ]]; then
  mkdir -p "$unity/facts" "$unity/batches"
  for other in build/*/CMakeFiles/corvex_unity; do
    [[ $other == "$unity" || ! -d $other/facts || ! -d $other/batches ]] && continue
    cp -Rln "$other/facts/." "$unity/facts/" 2>/dev/null || true
    cp -Rn "$other/batches/." "$unity/batches/" 2>/dev/null || true
  done
fi
presets >"$stamp.next"
cmake --preset "$preset" >/dev/null
mv "$stamp.next" "$stamp"
