#!/usr/bin/env bash
# Configures the tree of a preset (build/<preset>) where it needs it: where
# it was never configured, where its last configure did not end, or where
# the presets (CMakePresets.json, CMakeUserPresets.json) changed since. Any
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

if [[ -f $tree/build.ninja && -f $tree/CMakeCache.txt && -f $stamp ]] && presets | cmp -s - "$stamp"; then
  exit 0
fi
rm -f "$stamp"
mkdir -p "$tree/CMakeFiles"
presets >"$stamp.next"
cmake --preset "$preset" >/dev/null
mv "$stamp.next" "$stamp"
