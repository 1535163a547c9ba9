"""Shared helpers of the system tests: build the kit, make test-kernel
instances and images around them, and run QEMU.

    kit = build_kit()
    images = ImageCache(folder, kit)
    image = images.get(8 * MiB, expect_address=0x40008000, expect_mode="svc")
    result = run_qemu(qemu_command("virt", cpu="cortex-a15", image=image))
    assert result.verdict == "PASS", result.output

A halted image never ends QEMU by itself: run_until_halt() watches the
program counter through QEMU's monitor until it stops moving.
"""

import contextlib
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
BUILD = TOP / "build" / "target"
KIT = BUILD / "kit"
TESTKERNEL_BIN = BUILD / "testkernel" / "testkernel.bin"
QEMU = "qemu-system-arm"
MiB = 1 << 20

sys.path.insert(0, str(TOP / "tools"))
sys.path.insert(0, str(TOP / "testkernel"))

import image_build  # noqa: E402
from elf32 import Elf32  # noqa: E402
from mkkernel import make_kernel  # noqa: E402


def build_kit():
    """Configures and builds build/target (the kit and the test kernel);
    returns the kit folder."""
    configure = ["cmake", "-S", str(TOP), "-B", str(BUILD),
                 f"-DCMAKE_TOOLCHAIN_FILE={TOP / 'cmake' / 'arm-none-eabi.cmake'}"]
    for command in (configure, ["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 4)]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(" ".join(command) + " failed:\n" + result.stdout + result.stderr)
    return KIT


@dataclass
class Image:
    """A linked image: the flat file and the ELF it was made from."""
    path: Path
    elf_path: Path

    def symbol(self, name):
        """(link address, size) of a symbol of the image."""
        if not hasattr(self, "_elf"):
            self._elf = Elf32(self.elf_path.read_bytes())
        s = self._elf.symbol(name)
        return s["value"], s["size"]

    def __fspath__(self):
        return str(self.path)


@contextlib.contextmanager
def _payload_mutation(mutate):
    """Lets the image tool link a changed XZ stream: mutate(stream) -> stream.
    The size word the tool appends stays that of the real kernel."""
    if mutate is None:
        yield
        return
    compress = image_build.compress
    image_build.compress = lambda kernel: mutate(compress(kernel))
    try:
        yield
    finally:
        image_build.compress = compress


def build_image(kernel, out, kit=KIT, mutate_payload=None):
    """Links an image around the kernel file, keeping its ELF beside it."""
    out = Path(out)
    with _payload_mutation(mutate_payload):
        elf = image_build.build_image(str(kernel), str(out), str(kit), keep_elf=True)
    return Image(out, Path(elf))


class ImageCache:
    """Kernel instances and images, each built once per session.

    get() takes the test kernel's size and expectations (the keywords of
    mkkernel.make_kernel) and optionally a named payload mutation
    (mutation=(name, function)); equal arguments give the same image."""

    def __init__(self, folder, kit=KIT, base=TESTKERNEL_BIN):
        self.folder = Path(folder)
        self.kit = kit
        self.base = base
        self.kernels = {}
        self.images = {}

    def kernel(self, size, **expect):
        key = (size,) + tuple(sorted(expect.items()))
        if key not in self.kernels:
            path = self.folder / f"kernel-{len(self.kernels)}.bin"
            make_kernel(str(self.base), size, str(path), **expect)
            self.kernels[key] = path
        return self.kernels[key]

    def get(self, size, mutation=None, **expect):
        name, mutate = mutation if mutation else (None, None)
        key = (size, name) + tuple(sorted(expect.items()))
        if key not in self.images:
            out = self.folder / f"orvik-{len(self.images)}.img"
            self.images[key] = build_image(self.kernel(size, **expect), out, self.kit, mutate)
        return self.images[key]


def running_base(image, load, kernel, size):
    """Where the image runs once the overlap test is done: its load address,
    or the copy above the kernel's end."""
    stack_top = image.symbol("stack_top")[0]
    step9 = image.symbol("boot_main_flow")[0]
    if kernel >= load + stack_top + 0x14000 or kernel + size <= load + step9:
        return load
    destination = (kernel + size + 0x900) & ~0xff
    source = (load + image.symbol("restart")[0]) & ~31
    return load + destination - source


def aligned_vectors(first):
    """The HYP vector table in use, given the run-time address of its first
    copy: HVBAR ignores its five low bits, so each table is laid down as
    eight copies 36 bytes apart, and HVBAR gets the one that starts on a
    32-byte boundary."""
    return next(first + 36 * n for n in range(8) if (first + 36 * n) % 32 == 0)


def qemu_command(machine, image=None, cpu=None, memory="512M", load_address=None,
                 dtb=None, loads=(), start=None, extra=()):
    """A qemu-system-arm command line with semihosting and no devices on
    stdio. Without load_address, -kernel loads the image as a boot loader
    would. With it, QEMU's generic loader places the image there and the
    processor starts at start (by default the image's first byte) in its
    reset mode (HYP with virtualization=on) with r1 = r2 = 0. loads: more
    (file, address) pairs for the generic loader, e.g. a tree and a
    boot_loader_shim()."""
    command = [QEMU, "-M", machine, "-m", memory, "-nographic", "-semihosting",
               "-serial", "none", "-monitor", "none", "-no-reboot"]
    if cpu:
        command += ["-cpu", cpu]
    if image is not None and load_address is None:
        command += ["-kernel", os.fspath(image)]
    elif image is not None:
        loads = [(image, load_address)] + list(loads)
        start = load_address if start is None else start
    for path, address in loads:
        command += ["-device", f"loader,file={os.fspath(path)},addr={address:#x},force-raw=on"]
    if start is not None:
        command += ["-device", f"loader,addr={start:#x},cpu-num=0"]
    if dtb is not None:
        command += ["-dtb", os.fspath(dtb)]
    return command + list(extra)


def boot_loader_shim(path, entry, r1, r2, cpsr=None):
    """Writes the smallest boot loader: optionally the CPSR's control and
    extension bytes (mode, masks, A bit) from cpsr, then r1 and r2 as given
    and a jump to entry. Loaded with qemu_command(loads=...) and started
    there, it lets a test pass a tree that QEMU does not rewrite, any r2 at
    all, or enter the image in another mode."""
    code = [0xe59f1008,   # ldr r1, [pc, #8]
            0xe59f2008,   # ldr r2, [pc, #8]
            0xe59ff008]   # ldr pc, [pc, #8]
    if cpsr is not None:
        code = [0xe59f000c,   # ldr r0, [pc, #12]
                0xe123f000] + code + [cpsr]   # msr cpsr_cx, r0
    else:
        code = [0xe1a00000, 0xe1a00000] + code + [0]   # two nops, an unused word
    code += [r1, r2, entry]
    Path(path).write_bytes(struct.pack(f"<{len(code)}I", *code))
    return Path(path)


QEMU_ENV = dict(os.environ, QEMU_AUDIO_DRV="none")


@dataclass
class Result:
    code: int          # QEMU's exit status; None when the timeout ended it
    output: str        # stdout and stderr together

    @property
    def lines(self):
        return [line for line in self.output.splitlines() if line.startswith("testkernel:")]

    @property
    def verdict(self):
        """"PASS", "FAIL", or None when the test kernel gave no verdict."""
        for line in reversed(self.lines):
            if line in ("testkernel: PASS", "testkernel: FAIL"):
                return line.split()[1]
        return None


def run_qemu(command, timeout=30, cwd=None):
    """Runs QEMU to its end, or kills it after timeout seconds; cwd is its
    working folder, where semihosting writes host files."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, env=QEMU_ENV, cwd=cwd)
    except subprocess.TimeoutExpired as e:
        return Result(None, (e.stdout or b"").decode(errors="replace"))
    return Result(done.returncode, done.stdout.decode(errors="replace"))


@dataclass
class Halt:
    pc: int            # the program counter once it stopped moving; None if it never did
    output: str


def _monitor(sock, command):
    sock.sendall(command.encode() + b"\n")
    data = b""
    while not data.endswith(b"(qemu) "):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def _program_counter(text):
    found = re.findall(r"R15=([0-9a-f]{8})", text)
    return int(found[-1], 16) if found else None


def run_until_halt(command, timeout=30, poll=0.25, settle=4):
    """Runs QEMU with its monitor on a socket, reads the program counter
    every poll seconds, and stops QEMU once the counter has read the same
    settle times in a row (an endless one-instruction loop) or timeout
    passes. The command must not carry a -monitor option of its own other
    than "-monitor none", which is replaced."""
    command = list(command)
    if "-monitor" in command:
        at = command.index("-monitor")
        del command[at:at + 2]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "monitor")
        command += ["-monitor", f"unix:{path},server=on,wait=off"]
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, env=QEMU_ENV)
            pc = None
            try:
                sock = _connect(path, process, timeout)
                if sock is not None:
                    with sock:
                        _monitor(sock, "")
                        pc = _watch(sock, process, timeout, poll, settle)
            finally:
                process.kill()
                process.wait()
            out.seek(0)
            return Halt(pc, out.read().decode(errors="replace"))


def _connect(path, process, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end and process.poll() is None:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
        except OSError:
            sock.close()
            time.sleep(0.05)
            continue
        sock.settimeout(timeout)
        return sock
    return None


def _watch(sock, process, timeout, poll, settle):
    end = time.monotonic() + timeout
    last, same = None, 0
    while time.monotonic() < end and process.poll() is None:
        pc = _program_counter(_monitor(sock, "info registers"))
        same = same + 1 if pc is not None and pc == last else 0
        if same >= settle:
            return pc
        last = pc
        time.sleep(poll)
    return None
