#!/usr/bin/env bash
# Builds the image kit and the test kernel (cross) and the host tests, plain
# (build/host) and under AddressSanitizer and UndefinedBehaviorSanitizer
# (build/host-sanitize).
# Usage: scripts/build.sh [target|host|sanitize|all]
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
if [ "$what" = sanitize ] || [ "$what" = all ]; then
  cmake -S "$top" -B "$top/build/host-sanitize" -DORVIK_SANITIZE=ON >/dev/null
  cmake --build "$top/build/host-sanitize" -j "$jobs"
fi
