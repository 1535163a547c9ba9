#!/usr/bin/env bash
# The main job: build an image around the bundled test kernel, check it, and
# boot it under emulation (boot-loader road, -M virt, Cortex-A15). The test
# kernel reports what it found and QEMU's exit status is its verdict.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh target
out="$top/build/run"
mkdir -p "$out"
size=${ORVIK_KERNEL_SIZE:-8388608}
/usr/bin/python3 testkernel/mkkernel.py --base build/target/testkernel/testkernel.bin \
  --size "$size" --out "$out/kernel.bin" \
  --expect-address 0x40008000 --expect-r1 0xffffffff --expect-r2 tree --expect-mode svc --road bootloader
/usr/bin/python3 tools/orvik-image build --kernel "$out/kernel.bin" --out "$out/orvik.img"
/usr/bin/python3 tools/orvik-image inspect --quiet "$out/orvik.img"
echo "image: $out/orvik.img ($(stat -c %s "$out/orvik.img") bytes, kernel $size bytes)"
timeout 60 qemu-system-arm -M virt -cpu cortex-a15 -m 512M -nographic -semihosting \
  -monitor none -serial none -kernel "$out/orvik.img"
