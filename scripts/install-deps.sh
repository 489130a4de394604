#!/usr/bin/env bash
# Installs what the build needs and is missing, with apt-get (as root).
#   scripts/install-deps.sh           Linux build and tests
#   scripts/install-deps.sh windows   also the mingw-w64 toolchain and Wine
#   scripts/install-deps.sh fuzz      also clang with its libFuzzer and sanitizer runtimes
set -euo pipefail

packages=(g++ cmake ninja-build ccache make libexpat1-dev zlib1g-dev libgtest-dev libgmock-dev googletest
          libbenchmark-dev nlohmann-json3-dev lld)
if [[ "${1:-}" == windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine dpkg-dev)
fi
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang libclang-rt-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Wine is installed with what it recommends (fonts, TLS, ...), as it is used
# on the machines where it was tried; the rest needs nothing beyond its
# dependencies.
recommends=--no-install-recommends
[[ "${1:-}" == windows ]] && recommends=
apt-get install -y -qq $recommends "${missing[@]}" >/dev/null
