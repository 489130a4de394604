#!/usr/bin/env bash
# Windows build (mingw-w64) and its Wine test run; not wired up yet.
[[ "${1:-}" == --check ]] && exit 1
echo "build-windows: not available yet" >&2
exit 1
