#!/usr/bin/env bash
# scripts/configure.sh on a scratch tree, with a cmake of its own that notes
# each configure: each step of the table below, done to the tree as the
# steps before it left it, must configure (or not) the tree it names.
#
#   tests/cmake/configure_script_test.sh <project> <scratch folder>
set -uo pipefail
project=$1
work=$2
rm -rf "$work"
mkdir -p "$work/scripts" "$work/bin"
cp "$project/scripts/configure.sh" "$project/scripts/preset_cache.cmake" "$work/scripts/"
# The real cmake runs the scripts (-P), the fake's own included.
ln -s "$(command -v cmake)" "$work/bin/real-cmake"
# Writes the cache entries the preset PRESET sets (its own cacheVariables;
# the table's presets inherit nothing) into CACHE, as cmake --preset does,
# beside one the preset does not set.
cat >"$work/bin/write-cache.cmake" <<'EOF'
file(READ CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(entries "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  string(JSON variables ERROR_VARIABLE none GET "${presets}" configurePresets ${i} cacheVariables)
  if(name STREQUAL PRESET AND NOT none)
    string(JSON n LENGTH "${variables}")
    math(EXPR lastVariable "${n} - 1")
    foreach(k RANGE ${lastVariable})
      string(JSON key MEMBER "${variables}" ${k})
      string(JSON value GET "${variables}" "${key}")
      string(APPEND entries "${key}:STRING=${value}\n")
    endforeach()
  endif()
endforeach()
file(WRITE "${CACHE}" "# the cache\nOTHER:STRING=kept\n${entries}")
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
[[ " $* " != *" -P "* ]] || exec "$(dirname "$0")/real-cmake" "$@"
# Notes the configure and writes the cache; then fails where the tree holds
# a file "broken", changes the presets where it holds a file "edit-during",
# and writes the build file.
echo "$*" >>configures.log
mkdir -p "build/$2/CMakeFiles"
"$(dirname "$0")/real-cmake" -DPRESET="$2" -DCACHE="build/$2/CMakeCache.txt" -P "$(dirname "$0")/write-cache.cmake"
[[ ! -e broken ]] || exit 1
if [[ -e edit-during ]]; then
  rm edit-during
  sed -i 's/"c"/"d"/' CMakePresets.json
fi
touch "build/$2/build.ninja"
EOF
chmod +x "$work/bin/cmake"
cd "$work" || exit 1
export PATH="$work/bin:$PATH"
echo '{ "version": 6, "configurePresets": [ { "name": "linux",
  "cacheVariables": { "CMAKE_BUILD_TYPE": "RelWithDebInfo", "CORVEX_UNITY_BUILD": "ON" } },
  { "name": "linux-asan", "cacheVariables": { "CMAKE_BUILD_TYPE": "Debug" } } ] }' >CMakePresets.json

# Each step: what it does, the preset configure.sh is run for, the command
# that does it, the configures expected of that run (none, or --preset ...).
steps=(
  "a tree never configured|linux|true|--preset linux"
  "nothing changed|linux|true|"
  "the presets touched, their text the same|linux|touch CMakePresets.json|"
  "a preset changed|linux|sed -i 's/linux\"/linux\", \"binaryDir\": \"b\"/' CMakePresets.json|--preset linux"
  "nothing changed since|linux|true|"
  "user presets added|linux|echo '{}' >CMakeUserPresets.json|--preset linux"
  "user presets changed|linux|echo '{ }' >CMakeUserPresets.json|--preset linux"
  "user presets removed|linux|rm CMakeUserPresets.json|--preset linux"
  "another preset's tree, never configured|linux-asan|true|--preset linux-asan"
  "the first tree's build file gone|linux|rm build/linux/build.ninja|--preset linux"
  "the first tree's cache gone|linux|rm build/linux/CMakeCache.txt|--preset linux"
  "a configure that fails|linux|touch broken; rm build/linux/CMakeCache.txt|--preset linux"
  "the next run, the fault gone|linux|rm broken|--preset linux"
  "the presets changed during a configure|linux|touch edit-during; sed -i 's/\"b\"/\"c\"/' CMakePresets.json|--preset linux"
  "the run after it|linux|true|--preset linux"
  "nothing changed at the end|linux|true|"
  "the other tree, configured before the presets changed|linux-asan|true|--preset linux-asan"
  "the other tree, nothing changed since|linux-asan|true|"
  "a value the preset sets, changed in the cache since (cmake -D)|linux|sed -i 's/^CMAKE_BUILD_TYPE:STRING=.*/CMAKE_BUILD_TYPE:STRING=Debug/' build/linux/CMakeCache.txt|--preset linux"
  "the preset's values back|linux|true|"
  "two values the preset sets, changed in the cache|linux|sed -i 's/=RelWithDebInfo$/=Debug/; s/^CORVEX_UNITY_BUILD:STRING=ON$/CORVEX_UNITY_BUILD:BOOL=OFF/' build/linux/CMakeCache.txt|--preset linux"
  "a value the preset sets, gone from the cache|linux|sed -i '/^CORVEX_UNITY_BUILD:/d' build/linux/CMakeCache.txt|--preset linux"
  "a cache value the preset does not set, changed|linux|sed -i 's/^OTHER:STRING=kept$/OTHER:STRING=changed/' build/linux/CMakeCache.txt|"
  "a value the preset sets, held with another type|linux|sed -i 's/^CORVEX_UNITY_BUILD:STRING=/CORVEX_UNITY_BUILD:BOOL=/' build/linux/CMakeCache.txt|"
  "a value the preset sets, changed in the preset|linux|sed -i 's/\"ON\"/\"OFF\"/' CMakePresets.json|--preset linux"
  "nothing changed after the values|linux|true|"
)
failures=0
for step in "${steps[@]}"; do
  IFS='|' read -r what preset command expected <<<"$step"
  bash -c "$command" || { echo "FAIL: $what: the step's command failed"; failures=$((failures + 1)); continue; }
  rm -f configures.log
  scripts/configure.sh "$preset" >/dev/null 2>&1
  status=$?
  configured=$(cat configures.log 2>/dev/null)
  if [[ "$configured" != "$expected" ]]; then
    echo "FAIL: $what: configure.sh $preset ran [${configured}], expected [${expected}]"
    failures=$((failures + 1))
  fi
  if [[ -e broken && $status -eq 0 ]]; then
    echo "FAIL: $what: configure.sh $preset exits 0 after a failed configure"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] && echo "configure.sh: ${#steps[@]} steps as expected"
exit $((failures > 0))
