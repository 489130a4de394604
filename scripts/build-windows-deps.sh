#!/usr/bin/env bash
# Builds the Windows (mingw-w64, x86-64) libraries the Windows build links:
# Expat with 16-bit characters (XML_UNICODE, libexpatw.a) and zlib (libz.a),
# both static, from Debian's source packages; and puts nlohmann-json's
# headers and CMake package beside them.
#
#   scripts/build-windows-deps.sh [--force] [DIR]
#
# DIR is $CORVEX_WIN_DEPS, else ~/.cache/corvex/win-deps (what
# cmake/Dependencies.cmake looks in). The build happens once per machine: the
# folder's stamp records the recipe and the source versions built, and a
# later run with the same recipe does nothing. --force builds again (and so
# takes the newest source versions available).
#
# The source packages come through a private apt configuration: a deb-src
# entry derived at run time from the machine's own apt sources, with its own
# lists and cache in a scratch folder. The system's apt setup is not changed.
set -euo pipefail

export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}  # CI may run without one

# Raise when the build recipe below changes, so that caches are rebuilt.
RECIPE=1

force=0
dest=
for arg in "$@"; do
  case "$arg" in
    --force) force=1 ;;
    -*) echo "usage: build-windows-deps.sh [--force] [DIR]" >&2; exit 64 ;;
    *) dest=$arg ;;
  esac
done
dest=${dest:-${CORVEX_WIN_DEPS:-$HOME/.cache/corvex/win-deps}}
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
stamp="$dest/corvex-win-deps.stamp"

log() { echo "build-windows-deps: $*" >&2; }

json_version() { dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null || echo unknown; }

# nlohmann-json is header-only: its headers and CMake package files from the
# build machine's package, copied so that the cross build finds them in DIR.
install_json() {
  local share=/usr/share/cmake/nlohmann_json
  if [[ ! -f /usr/include/nlohmann/json.hpp || ! -f $share/nlohmann_jsonConfig.cmake ]]; then
    log "nlohmann-json3-dev is not installed"
    return 1
  fi
  rm -rf "$dest/include/nlohmann" "$dest/share/cmake/nlohmann_json"
  mkdir -p "$dest/include" "$dest/share/cmake"
  cp -a /usr/include/nlohmann "$dest/include/"
  cp -a "$share" "$dest/share/cmake/"
}

have_libs() {
  [[ -f "$dest/lib/libexpatw.a" && -f "$dest/lib/libz.a" && -f "$dest/include/expat.h" &&
     -f "$dest/include/zlib.h" ]]
}

# One build at a time per cache folder; a second caller waits and then
# finds the cache ready.
mkdir -p "$(dirname "$dest")"
exec 8>"$dest.lock"
flock 8

if [[ $force -eq 0 && -f "$stamp" ]] && have_libs && grep -qx "recipe $RECIPE" "$stamp"; then
  if ! grep -qx "nlohmann-json $(json_version)" "$stamp" || [[ ! -f "$dest/include/nlohmann/json.hpp" ]]; then
    install_json
    sed -i '/^nlohmann-json /d' "$stamp"
    echo "nlohmann-json $(json_version)" >>"$stamp"
  fi
  exit 0
fi

for tool in apt-get apt-cache dpkg-source cmake ninja x86_64-w64-mingw32-gcc-posix; do
  if ! command -v "$tool" >/dev/null; then
    log "$tool is missing (scripts/install-deps.sh windows)"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvex-win-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

# A private apt configuration whose deb-src entries are the machine's own
# Debian entries (debian.sources, else the "deb" lines of sources.list).
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d"
touch "$work/apt/sources.list"
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$work/apt/sources.list.d/debian-src.sources"
elif [[ -f /etc/apt/sources.list ]]; then
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list"
fi
if [[ ! -s "$work/apt/sources.list" && ! -s "$work/apt/sources.list.d/debian-src.sources" ]]; then
  log "no Debian apt source found (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list)"
  exit 1
fi
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o Debug::NoLocking=1 -o Acquire::Retries=3)
# As root apt would hand the downloads to the _apt user, who cannot write here.
[[ $(id -u) -ne 0 ]] || apt_opts+=(-o APT::Sandbox::User=root)
log "fetching the source package index"
# A failed index is not fatal by itself: the fetch below says what is missing.
apt-get "${apt_opts[@]}" -qq update >"$work/apt.log" 2>&1 || log "apt-get update reported errors (see below if a fetch fails)"

# Prints Debian versions, newest first.
newest_first() {
  local -a vs=()
  local v i t
  while read -r v; do
    [[ -n "$v" ]] || continue
    vs+=("$v")
    for ((i = ${#vs[@]} - 1; i > 0; i--)); do
      dpkg --compare-versions "${vs[i]}" gt "${vs[i-1]}" || break
      t=${vs[i]}; vs[i]=${vs[i-1]}; vs[i-1]=$t
    done
  done
  [[ ${#vs[@]} -eq 0 ]] || printf '%s\n' "${vs[@]}"
}

# Fetches and unpacks the newest version of a source package that the
# mirrors serve; prints that version.
fetch_source() {
  local package=$1 versions v
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null |
             awk -v p="$package" '/^Package:/ {ok = ($2 == p)} ok && /^Version:/ {print $2}' |
             sort -u | newest_first)
  for v in $versions; do
    rm -rf "$work/src/$package"
    mkdir -p "$work/src/$package"
    if (cd "$work/src/$package" && apt-get "${apt_opts[@]}" -qq source "$package=$v") >>"$work/apt.log" 2>&1; then
      echo "$v"
      return 0
    fi
    log "$package $v: not available, trying an older version"
  done
  log "no source of $package could be fetched"
  cat "$work/apt.log" >&2
  return 1
}

expat_version=$(fetch_source expat)
zlib_version=$(fetch_source zlib)
expat_src=$(find "$work/src/expat" -mindepth 3 -maxdepth 3 -name CMakeLists.txt -path '*/expat/*' -printf '%h\n' | head -1)
zlib_src=$(find "$work/src/zlib" -mindepth 2 -maxdepth 2 -name zlib.h -printf '%h\n' | head -1)
log "building Expat $expat_version and zlib $zlib_version for x86_64-w64-mingw32"

stage="$work/stage"
mkdir -p "$stage/lib" "$stage/include"
cmake_opts=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_FLAGS="-O2" -DCMAKE_POLICY_DEFAULT_CMP0091=NEW)

cmake -S "$expat_src" -B "$work/build/expat" "${cmake_opts[@]}" -DCMAKE_INSTALL_PREFIX="$stage" \
  -DEXPAT_CHAR_TYPE=ushort -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_BUILD_FUZZERS=OFF \
  >"$work/expat.log" 2>&1 || { cat "$work/expat.log" >&2; exit 1; }
# expat_config.h from CMake defines the feature macros empty; Debian's
# patches test them as "#if XML_DTD == 1" (its own build uses autotools).
sed -i -E 's/^#define (XML_[A-Z_]+)[[:space:]]*$/#define \1 1/' "$work/build/expat/expat_config.h"
cmake --build "$work/build/expat" >>"$work/expat.log" 2>&1 &&
  cmake --install "$work/build/expat" >>"$work/expat.log" 2>&1 || { cat "$work/expat.log" >&2; exit 1; }
[[ -f "$stage/lib/libexpatw.a" ]] || { log "Expat did not produce libexpatw.a"; cat "$work/expat.log" >&2; exit 1; }

cmake -S "$zlib_src" -B "$work/build/zlib" "${cmake_opts[@]}" >"$work/zlib.log" 2>&1 &&
  cmake --build "$work/build/zlib" --target zlibstatic >>"$work/zlib.log" 2>&1 || { cat "$work/zlib.log" >&2; exit 1; }
cp "$work/build/zlib/libzlibstatic.a" "$stage/lib/libz.a"
cp "$zlib_src/zlib.h" "$work/build/zlib/zconf.h" "$stage/include/"

# Replace the cache in one step.
rm -rf "$dest.new"
mkdir -p "$dest.new"
cp -a "$stage/lib" "$stage/include" "$dest.new/"
rm -rf "$dest.old"
[[ -e "$dest" ]] && mv "$dest" "$dest.old"
mv "$dest.new" "$dest"
rm -rf "$dest.old"
install_json
{
  echo "recipe $RECIPE"
  echo "expat $expat_version"
  echo "zlib $zlib_version"
  echo "nlohmann-json $(json_version)"
} >"$stamp"
log "done in $(($(date +%s) - started)) s: $dest"
