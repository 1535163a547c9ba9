#!/usr/bin/env bash
# Builds the fuzz targets in build/fuzz and runs each for a bounded time
# (FUZZ_SECONDS, 20 by default), all at once, starting from the committed
# seed corpus (copied: the committed one is left as it is). Fails when any
# target finds a crash, a leak or undefined behaviour.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/fuzz"
seconds="${FUZZ_SECONDS:-20}"
targets=(format console options numbers load_options event_log ram_start unpack)

cmake -S "$top" -B "$build" -DORVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work="$build/runs"
rm -rf "$work"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp "$top/tests/fuzz/corpus/$t/"* "$work/$t/corpus/"
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/$t/log" | tail -1)s"
  else
    echo "fuzz $t: FAILED (log: $work/$t/log)"
    tail -40 "$work/$t/log"
    failed=1
  fi
done
exit $failed
