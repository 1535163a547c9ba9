#!/usr/bin/env bash
# Builds the image kit and the test kernel (cross) and the host tests.
# Usage: scripts/build.sh [target|host|all]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
jobs=$(nproc)
if [ "$what" = target ] || [ "$what" = all ]; then
  cmake -S "$top" -B "$top/build/target" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/arm-none-eabi.cmake" >/dev/null
  cmake --build "$top/build/target" -j "$jobs"
fi
if [ "$what" = host ] || [ "$what" = all ]; then
  cmake -S "$top" -B "$top/build/host" >/dev/null
  cmake --build "$top/build/host" -j "$jobs"
fi
