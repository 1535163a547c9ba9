#!/usr/bin/python3
"""What the image costs on a realistic kernel, in instructions.

Run by hand after the set-up (CI does not run it):

    /usr/bin/python3 bench/unpack_bench.py               the figures of today's build
    /usr/bin/python3 bench/unpack_bench.py --flags=-O2   the same with other unpacking flags
        [--cold-flags=]                                  with the once-per-boot sources built like the rest
    /usr/bin/python3 bench/unpack_bench.py --candidates  the decoder under each candidate flag set
        [--candidate="-O3 -funroll-loops" ...]           or under these instead

For kernels of 8 and 24 MiB (--sizes) it prints:
- road: instructions from the image's first instruction to the kernel's on
  the boot-loader road (virt, Cortex-A15): the image booted with the probe
  kernel, less the probe kernel booted uncompressed;
- decode: the decoder alone on the same stream (programs.decoder_alone);
- ratio: road / decode, and decode per unpacked byte;
- uefi+: the UEFI road on AAVMF beyond the decode: the count at the
  kernel's entry, less that of a trivial application of the image's size
  at its entry, less the decode (uefi+min: against a minimal application);
- overhead: the image file's bytes besides the XZ stream; padding: those
  of them that are the zeros between the stream's size word and the data
  section's page, which code growth fills before the file grows (0 to
  4,095 bytes, by the stream's length); fixed: overhead less padding, the
  same for every kernel.

The kernel is the realistic payload (realistic_payload.py) behind a probe
whose first instruction reads the generic timer's count. QEMU runs with
-icount shift=0,sleep=off: the count advances once per 16 instructions, the
same in every run.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

BENCH = Path(__file__).resolve().parent
TOP = BENCH.parent
sys.path.insert(0, str(TOP / "tests" / "system"))
sys.path.insert(0, str(BENCH))

import harness  # noqa: E402
import programs  # noqa: E402
from realistic_payload import distinct_code, fill  # noqa: E402

MiB = 1 << 20
WORK = TOP / "build" / "bench"
ICOUNT = ["-icount", "shift=0,sleep=off"]
AAVMF_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
AAVMF_VARS = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
# Candidate flags of the unpacking group, for --candidates. All keep
# -march=armv4 -marm -mno-unaligned-access -fpic from the group itself.
CANDIDATES = [
    "-Os",
    "-O2",
    "-O3",
    "-O3 -fno-semantic-interposition",
    "-O3 -funroll-loops",
    "-O3 -mtune=cortex-a15",
    "-O3 -mtune=arm926ej-s",
    "-O3 -mtune=xscale",
    "-O3 -mtune=strongarm",
    "-O2 -mtune=strongarm",
    "-O3 -mtune=strongarm -funroll-loops",
    "-O3 -mtune=strongarm -fno-tree-vectorize",
    "-O3 -mtune=strongarm -fno-tree-vectorize -fno-gcse",
    "-O3 -mtune=strongarm -fno-inline-functions",
    "-O2 -mtune=strongarm -fpeel-loops",
    "-O2 -mtune=strongarm -ftree-partial-pre",
    "-O2 -mtune=strongarm -fsplit-paths",
    "-O2 -mtune=strongarm -fno-tree-vectorize -ftree-partial-pre -fsplit-paths",
]


def build_kit(flags, cold_flags=None):
    """The kit of build/target when neither is given; otherwise a kit of its
    own, built once in build/bench with those unpacking flags (the build's
    own when None) and those of its once-per-boot sources (cold_flags)."""
    if flags is None and cold_flags is None:
        return harness.build_kit()
    tag = hashlib.sha256(repr((flags, cold_flags)).encode()).hexdigest()[:12]
    tree = WORK / f"kit-{tag}"
    configure = ["cmake", "-S", TOP, "-B", tree,
                 f"-DCMAKE_TOOLCHAIN_FILE={TOP / 'cmake' / 'arm-none-eabi.cmake'}"]
    if flags is not None:
        configure.append(f"-DORVIK_UNPACK_FLAGS={flags}")
    if cold_flags is not None:
        configure.append(f"-DORVIK_UNPACK_COLD_FLAGS={cold_flags}")
    commands = [configure,
                ["cmake", "--build", tree, "-j", str(os.cpu_count() or 4), "--target", "orvik"]]
    for command in commands:
        done = subprocess.run([str(c) for c in command], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"building the kit with {flags!r} / {cold_flags!r} failed:\n"
                               f"{done.stdout}{done.stderr}")
    return tree / "kit"


def count(command, label, timeout=300):
    """Runs QEMU; returns the count the program reported, in instructions."""
    result = harness.run_qemu(command, timeout=timeout)
    found = re.search(label + r"=([0-9a-f]{16})", result.output)
    if result.code != 0 or not found:
        raise RuntimeError(f"no {label} report from {' '.join(map(str, command))}:\n"
                           + result.output[-2000:])
    return int(found.group(1), 16) * programs.INSTRUCTIONS_PER_TICK


def virt(image):
    return harness.qemu_command("virt", image=image, cpu="cortex-a15", extra=ICOUNT)


def aavmf(image):
    firmware = ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                "-drive", f"if=pflash,format=raw,file={AAVMF_VARS},snapshot=on"]
    return harness.qemu_command("virt", image=image, cpu="cortex-a15", extra=ICOUNT + firmware)


class Sample:
    """One kernel size: the probe kernel, its image and what they need."""

    def __init__(self, folder, kit, code, size, tag):
        self.size = size
        self.kernel = folder / f"kernel-{size // MiB}.bin"
        self.kernel.write_bytes(fill(programs.probe_code(folder), code, size))
        self.image = harness.build_image(self.kernel, folder / f"orvik-{tag}-{size // MiB}.img", kit)
        start, _ = self.image.symbol("payload_start")
        end, _ = self.image.symbol("payload_end")
        data = Path(self.image.path).read_bytes()
        self.payload = data[start:end]
        self.overhead = len(data) - (len(self.payload) - 4)
        # Of which zeros from the size word to the data section's page.
        self.padding = self.image.symbol("text_end")[0] - end
        self.decoder = programs.decoder_alone(folder, kit, self.payload,
                                              name=f"decoder-{tag}-{size // MiB}")
        self.same_size = programs.trivial_application(folder, len(data),
                                                      name=f"trivial-{size // MiB}")


def measure(samples, folder, uefi=True, jobs=4):
    """Runs every boot of the samples, a few at a time."""
    minimal = programs.trivial_application(folder, 0, name="trivial-minimal")
    runs = {}
    for s in samples:
        runs[s, "boxed"] = (virt(s.image), "entry")
        runs[s, "plain"] = (virt(s.kernel), "entry")
        runs[s, "decode"] = (virt(s.decoder), "decode")
        if uefi:
            runs[s, "uefi"] = (aavmf(s.image), "entry")
            runs[s, "same_size"] = (aavmf(s.same_size), "entry")
    if uefi:
        runs[None, "minimal"] = (aavmf(minimal), "entry")
    with ThreadPoolExecutor(jobs) as pool:
        futures = {key: pool.submit(count, *run) for key, run in runs.items()}
        return {key: f.result() for key, f in futures.items()}


def figures(samples, counts, uefi=True):
    print(f"{'kernel':>8} {'road':>13} {'decode':>13} {'ratio':>7} {'per byte':>9}"
          + (f" {'uefi+':>11} {'uefi+min':>11}" if uefi else "")
          + f" {'overhead':>9} {'padding':>8} {'fixed':>7}")
    for s in samples:
        road = counts[s, "boxed"] - counts[s, "plain"]
        decode = counts[s, "decode"]
        line = (f"{s.size // MiB:>4} MiB {road:>13,} {decode:>13,} {road / decode:>7.4f} "
                f"{decode / s.size:>9.2f}")
        if uefi:
            beyond = counts[s, "uefi"] - counts[s, "same_size"] - decode
            beyond_minimal = counts[s, "uefi"] - counts[None, "minimal"] - decode
            line += f" {beyond:>11,} {beyond_minimal:>11,}"
        print(line + f" {s.overhead:>9,} {s.padding:>8,} {s.overhead - s.padding:>7,}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[8, 24], help="kernel sizes in MiB")
    parser.add_argument("--flags", help="the unpacking group's flags (default: the build's own)")
    parser.add_argument("--cold-flags", help="added for its once-per-boot sources (default: the "
                        "build's own; an empty text adds none)")
    parser.add_argument("--candidates", action="store_true",
                        help="the decoder and the overhead under each candidate flag set")
    parser.add_argument("--candidate", action="append", metavar="FLAGS",
                        help="with --candidates: measure these flag sets instead")
    parser.add_argument("--no-uefi", action="store_true", help="leave the AAVMF boots out")
    parser.add_argument("--jobs", type=int, default=4, help="QEMU runs at a time")
    args = parser.parse_args(argv)
    WORK.mkdir(parents=True, exist_ok=True)
    code = distinct_code(WORK)
    print(f"realistic code: {len(code):,} distinct bytes", flush=True)
    if args.candidates:
        return candidates(code, args)
    kit = build_kit(args.flags, args.cold_flags)
    cold = "as built" if args.cold_flags is None else repr(args.cold_flags)
    print(f"unpacking flags: {args.flags or 'as built'}; once-per-boot sources: {cold}", flush=True)
    with tempfile.TemporaryDirectory(dir=WORK) as tmp:
        folder = Path(tmp)
        samples = [Sample(folder, kit, code, mib * MiB, "image") for mib in args.sizes]
        for s in samples:
            stream = len(s.payload) - 4
            print(f"{s.size // MiB} MiB kernel: XZ stream {stream:,} bytes "
                  f"({100 * stream / s.size:.1f}%)", flush=True)
        counts = measure(samples, folder, uefi=not args.no_uefi, jobs=args.jobs)
    figures(samples, counts, uefi=not args.no_uefi)
    return 0


def candidates(code, args):
    size = args.sizes[0] * MiB
    print(f"{'flags':<52} {'decode':>13} {'per byte':>9} {'road':>13} {'ratio':>7} {'overhead':>9} "
          f"{'padding':>8} {'fixed':>7}")
    for flags in args.candidate or CANDIDATES:
        kit = build_kit(flags, args.cold_flags)
        with tempfile.TemporaryDirectory(dir=WORK) as tmp:
            s = Sample(Path(tmp), kit, code, size, "image")
            counts = measure([s], Path(tmp), uefi=False, jobs=args.jobs)
        road = counts[s, "boxed"] - counts[s, "plain"]
        decode = counts[s, "decode"]
        print(f"{flags:<52} {decode:>13,} {decode / size:>9.2f} {road:>13,} "
              f"{road / decode:>7.4f} {s.overhead:>9,} {s.padding:>8,} {s.overhead - s.padding:>7,}",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
