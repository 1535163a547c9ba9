#!/usr/bin/env bash
# The test command: set-up, build, host unit tests, bounded fuzz runs and the
# system tests under QEMU. Exits non-zero when anything fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh all

echo "== host unit tests"
ctest --test-dir build/host --output-on-failure -j "$(nproc)"
echo "== host unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build/host-sanitize --output-on-failure -j "$(nproc)"

if [ -f tests/fuzz/run.sh ]; then
  echo "== bounded fuzz runs"
  bash tests/fuzz/run.sh
fi

echo "== system tests"
status=0
/usr/bin/python3 -m pytest -p no:cacheprovider -q tests/system || status=$?
# pytest's 5 means no test was collected: that is a failure here too.
exit $status
