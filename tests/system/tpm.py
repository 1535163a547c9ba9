"""A software TPM for the system tests: swtpm on a control socket of its
own for one boot, the QEMU arguments of a TIS TPM on it, and its PCRs and
command log read back once the boot is over.

    with tpm.swtpm(tmp_path / "tpm", log=True) as device:
        result = harness.run_qemu(aavmf_command(image, append, device.qemu_args))
        pcr_9 = device.read_pcrs([9])[9]
    assert device.extends_of(9) == 1
"""

import contextlib
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

# A command TCTI for tpm2-tools that talks to swtpm on its standard input
# and output: hands swtpm one end of a new socket pair as its data channel
# (CMD_SET_DATAFD on the control socket, argv[1], as QEMU does) and relays
# between the other end and standard input and output.
DATA_RELAY = """
import os, select, socket, struct, sys
control = socket.socket(socket.AF_UNIX)
control.connect(sys.argv[1])
ours, theirs = socket.socketpair()
socket.send_fds(control, [struct.pack(">I", 16)], [theirs.fileno()])
if control.recv(4) != bytes(4):
    sys.exit("swtpm refused CMD_SET_DATAFD")
theirs.close()
while True:
    ready = select.select([0, ours], [], [])[0]
    data = os.read(0, 4096) if 0 in ready else ours.recv(4096)
    if not data:
        break
    if 0 in ready:
        ours.sendall(data)
    else:
        os.write(1, data)
"""


def skip_without(*tools):
    """Skips the calling test when one of the host tools is missing."""
    for tool in tools:
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} not installed")


class Device:
    """One running swtpm: its folder, control socket and command log."""

    def __init__(self, folder, logged):
        self.folder = folder
        self.control = folder / "sock"
        self.log = folder / "log" if logged else None
        self.relay = folder / "relay.py"
        self.relay.write_text(DATA_RELAY)
        self.qemu_args = ["-chardev", f"socket,id=chrtpm,path={self.control}",
                          "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                          "-device", "tpm-tis-device,tpmdev=tpm0"]

    def read_pcrs(self, indices):
        """The SHA-256 bank's PCRs of indices, by index, read with one
        tpm2_pcrread while swtpm still runs."""
        tcti = f"cmd:{sys.executable} {self.relay} {self.control}"
        selection = "sha256:" + ",".join(str(i) for i in sorted(indices))
        done = subprocess.run(["tpm2_pcrread", "-T", tcti, selection],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, done.stderr
        return {int(index): bytes.fromhex(value) for index, value in
                re.findall(r"^\s*(\d+)\s*:\s*0x([0-9A-Fa-f]{64})$", done.stdout, re.MULTILINE)}

    def extends_of(self, pcr):
        """How many TPM2_PCR_Extend commands of pcr swtpm received (tag
        8002, any size, command code 00000182), from its command log."""
        text = "".join(self.log.read_text(errors="replace").split()).lower()
        return len(re.findall(rf"8002[0-9a-f]{{8}}00000182{pcr:08x}", text))


@contextlib.contextmanager
def swtpm(folder, log=False):
    """Runs a fresh swtpm with its state in folder (made here) for the
    block; with log, it records the commands it receives."""
    folder.mkdir(parents=True)
    device = Device(folder, log)
    command = ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={folder}",
               "--ctrl", f"type=unixio,path={device.control}", "--flags", "not-need-init"]
    if log:
        command += ["--log", f"file={device.log},level=20"]
    # Without --terminate, swtpm outlives QEMU's data channel, keeping its
    # PCRs for the read after the boot.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if device.control.exists():
                break
            time.sleep(0.05)
        yield device
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
