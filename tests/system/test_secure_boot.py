"""Secure Boot enabled on AAVMF: the firmware runs only images signed by a
key of its db, and the image then ignores "dtb=" and keeps the firmware's
device tree.

Once per session the keys are made (openssl; efitools' cert-to-efi-sig-list
and sign-efi-sig-list) and enrolled into a writable copy of AAVMF's
variable store by the fixture program built from tests/system/enrol (signed
by the db key itself): it sets a boot option Boot0080 and BootOrder, then
db, KEK and PK as time-based authenticated writes, after which the firmware
reports SecureBoot 1 and SetupMode 0. Each test boots a copy of that store
from a FAT virtio disk that holds the image at \\EFI\\orvik\\orvik.efi and
a device tree of the test's own at \\orvik.dtb; Boot0080 starts the image
with the load options "dtb=\\orvik.dtb", so the file the option names lies
on the image's own volume.

The file's tree carries a marker property of MARKER_BYTES bytes, so a
new tree built from it could not be smaller than the file; the firmware's
tree is a few KiB. The test kernel prints the total size of the tree it
received, which tells the two apart.

A refused image prints nothing: the firmware's boot manager reports the
option it could not load and falls through to "No bootable option or
device was found.", where the run stops.
"""

import os
import re
import shutil
import struct
import subprocess
import time
import uuid
from pathlib import Path

import pytest

import disk
import harness
from test_uefi_road import AAVMF_CODE, AAVMF_VARS, needs_aavmf, stub_lines, uefi_image
from uboot import with_serial

ENROL_FIXTURE = harness.BUILD / "enrol" / "enrol_keys.efi"
TOOLS = ("openssl", "cert-to-efi-sig-list", "sign-efi-sig-list", "sbsign", "mkfs.vfat", "mcopy",
         "mmd", "dtc")

# The boot disk: an MBR with one FAT partition from sector 2048, always of
# the same size and signature, so that the one boot option of the enrolled
# store finds the image on every disk a test makes.
PARTITION_START = 2048
PARTITION_BYTES = 32 * harness.MiB
DISK_SIGNATURE = 0x4f525649
# The virtio-mmio transport that QEMU's virt machine gives the first
# virtio-blk-device (0x0a003e00), as the firmware names it.
VIRTIO_TRANSPORT = uuid.UUID("837dca9e-e874-4d82-b29a-23fe0e23d1e2").bytes_le + \
    struct.pack("<Q", 0x0a003e00)
IMAGE_PATH = "\\EFI\\orvik\\orvik.efi"
OPTIONS = "dtb=\\orvik.dtb"
MARKER_BYTES = 64 * 1024

FALL_THROUGH = "No bootable option or device was found."


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        pytest.skip("not installed: " + ", ".join(missing))


def run(command, **kwargs):
    done = subprocess.run([os.fspath(part) for part in command], capture_output=True, text=True,
                          **kwargs)
    assert done.returncode == 0, " ".join(map(str, command)) + "\n" + done.stdout + done.stderr
    return done.stdout


def device_path_node(kind, subtype, payload):
    return struct.pack("<BBH", kind, subtype, 4 + len(payload)) + payload


def boot_option(description, file_path, options):
    """An EFI_LOAD_OPTION (active) that starts file_path on the boot disk's
    partition with options (UTF-16 text with its NUL) as load options."""
    path = device_path_node(1, 4, VIRTIO_TRANSPORT)             # hardware: vendor
    path += device_path_node(4, 1, struct.pack(                 # media: hard drive
        "<IQQ16sBB", 1, PARTITION_START, PARTITION_BYTES // 512,
        struct.pack("<I", DISK_SIGNATURE), 1, 1))               # MBR, 32-bit signature
    path += device_path_node(4, 4, (file_path + "\0").encode("utf-16-le"))   # file path
    path += bytes([0x7f, 0xff, 4, 0])                           # end
    return (struct.pack("<IH", 1, len(path)) + (description + "\0").encode("utf-16-le") + path
            + (options + "\0").encode("utf-16-le"))


def make_key(folder, name, owner):
    """A self-signed RSA certificate and key, and its signature list."""
    key, cert, esl = (folder / f"{name}.{suffix}" for suffix in ("key", "crt", "esl"))
    run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
         "-days", "3650", "-subj", f"/CN=Orvik test {name}/", "-keyout", key, "-out", cert])
    run(["cert-to-efi-sig-list", "-g", owner, cert, esl])
    return key, cert, esl


def sign_image(source, out, key, cert):
    run(["sbsign", "--key", key, "--cert", cert, "--output", out, source])
    return Path(out)


def secure_command(vars_store, disk=None, kernel=None, snapshot=True):
    """A QEMU command for AAVMF with the given variable store (written back
    unless snapshot), an optional virtio disk and an optional -kernel file;
    no network device, no boot-menu delay, serial on standard output."""
    store = f"if=pflash,format=raw,file={vars_store}" + (",snapshot=on" if snapshot else "")
    extra = ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
             "-drive", store, "-nic", "none", "-boot", "menu=on,splash-time=0"]
    if disk is not None:
        extra += ["-drive", f"if=none,file={disk},format=raw,id=d0,snapshot=on",
                  "-device", "virtio-blk-device,drive=d0"]
    return with_serial(harness.qemu_command("virt", image=kernel, cpu="cortex-a15", extra=extra))


def run_until(command, text, timeout=30):
    """Runs QEMU until it ends, its output holds text, or timeout seconds
    pass; returns a harness.Result (code None unless QEMU ended itself)."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=harness.QEMU_ENV)
    os.set_blocking(process.stdout.fileno(), False)
    output = b""
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end and text.encode() not in output:
            chunk = process.stdout.read()
            if chunk:
                output += chunk
            elif process.poll() is not None:
                break
            else:
                time.sleep(0.05)
    finally:
        code = process.poll()
        if code is None:
            process.kill()
        process.wait()
        output += process.stdout.read() or b""
    return harness.Result(code, output.decode(errors="replace"))


class SecureBootStore:
    """The session's keys, the enrolled variable store and the file tree."""

    def __init__(self, folder):
        self.folder = folder
        owner = str(uuid.uuid4())
        self.keys = {name: make_key(folder, name, owner) for name in ("PK", "KEK", "db", "other")}
        # PK signs itself and KEK; KEK signs db.
        for name, signer in (("PK", "PK"), ("KEK", "PK"), ("db", "KEK")):
            key, cert, _ = self.keys[signer]
            run(["sign-efi-sig-list", "-g", owner, "-k", key, "-c", cert, name,
                 self.keys[name][2], folder / f"{name}.auth"])
        (folder / "Boot0080.var").write_bytes(boot_option("orvik", IMAGE_PATH, OPTIONS))
        (folder / "BootOrder.var").write_bytes(struct.pack("<H", 0x80))

        self.tree = self.file_tree()
        self.vars = folder / "enrolled_vars.fd"
        shutil.copyfile(AAVMF_VARS, self.vars)
        fixture = self.sign(ENROL_FIXTURE, folder / "enrol_keys.efi", "db")
        keys = disk.fat_disk(folder / "keys.img", {name: folder / name for name in (
            "db.auth", "KEK.auth", "PK.auth", "Boot0080.var", "BootOrder.var")},
                             signature=DISK_SIGNATURE, start=PARTITION_START, size=PARTITION_BYTES)
        self.enrolment = harness.run_qemu(secure_command(self.vars, keys, fixture,
                                                         snapshot=False))

    def sign(self, source, out, key_name):
        key, cert, _ = self.keys[key_name]
        return sign_image(source, out, key, cert)

    def file_tree(self):
        """The "dtb=" file: a valid tree of the test's own whose root holds a
        marker property of MARKER_BYTES zero bytes."""
        source = self.folder / "orvik.dts"
        source.write_text("/dts-v1/;\n/ {\n\t#address-cells = <2>;\n\t#size-cells = <2>;\n"
                          f"\torvik,dtb-file-marker = [{' 00' * MARKER_BYTES} ];\n}};\n")
        tree = self.folder / "orvik.dtb"
        run(["dtc", "-I", "dts", "-O", "dtb", "-o", tree, source])
        return tree

    def boot(self, image, name):
        """Boots image from its own disk with the enrolled store; stops at
        QEMU's end or once the boot manager has run out of options."""
        assert self.enrolment.code == 0, "enrolment failed:\n" + self.enrolment.output
        boot = disk.fat_disk(self.folder / f"boot-{name}.img",
                             {IMAGE_PATH.replace("\\", "/")[1:]: image, "orvik.dtb": self.tree},
                             signature=DISK_SIGNATURE, start=PARTITION_START, size=PARTITION_BYTES)
        return run_until(secure_command(self.vars, boot), FALL_THROUGH, timeout=60)


@pytest.fixture(scope="session")
def secure_boot(tmp_path_factory, kit):
    if not AAVMF_CODE.exists():
        pytest.skip("AAVMF32 firmware not installed")
    require_tools()
    return SecureBootStore(tmp_path_factory.mktemp("secure-boot"))


def enrol_lines(output):
    """The fixture's lines; the first shares its line with the firmware's
    screen-clearing escape sequences."""
    return [line[line.index("enrol: "):].strip() for line in output.splitlines()
            if "enrol: " in line]


@needs_aavmf
def test_enrolment_turns_secure_boot_on(secure_boot):
    """The fixture set every variable, and the firmware left setup mode:
    the state that every other test here relies on."""
    result = secure_boot.enrolment
    lines = enrol_lines(result.output)
    assert result.code == 0, result.output
    assert lines[0] == "enrol: SetupMode = 0x00000001", lines
    for name in ("Boot0080", "BootOrder", "db", "KEK", "PK"):
        assert any(re.fullmatch(rf"enrol: {name} from \\{name}\.(var|auth): 0x[0-9a-f]{{8}} bytes, "
                                r"attributes 0x000000(07|27), status 0x00000000", line)
                   for line in lines), lines
    assert lines[-2:] == ["enrol: SecureBoot = 0x00000001", "enrol: SetupMode = 0x00000000"], lines


def tree_size(result):
    found = re.findall(r"^testkernel: device tree: total size 0x([0-9a-f]{8}),", result.output,
                       re.MULTILINE)
    assert len(found) == 1, result.output
    return int(found[0], 16)


@needs_aavmf
def test_signed_image_boots_and_ignores_dtb(secure_boot, images):
    """Signed by the db key, the image runs; with Secure Boot on it does not
    load the "dtb=" file but says so, and the kernel gets the firmware's
    tree with "/chosen" "bootargs" the load options."""
    image = secure_boot.sign(uefi_image(images, bootargs=OPTIONS), secure_boot.folder /
                             "signed-db.img", "db")
    result = secure_boot.boot(image, "signed-db")
    assert result.verdict == "PASS", result.output
    lines = stub_lines(result.output)
    assert any(line.endswith("EFI stub: ERROR: Ignoring DTB from command line.") for line in lines), \
        lines
    assert any(line.endswith("EFI stub: Using DTB from configuration table") for line in lines), lines
    assert not any("Using DTB from command line" in line for line in lines), lines
    # A tree built from the file holds its marker; the firmware's is far
    # smaller than the file.
    file_size = secure_boot.tree.stat().st_size
    assert file_size > MARKER_BYTES
    assert tree_size(result) < MARKER_BYTES, result.output


@needs_aavmf
@pytest.mark.parametrize("signer", [None, "other", "KEK"], ids=["unsigned", "other_key", "kek_key"])
def test_image_not_signed_by_db_is_refused(secure_boot, images, signer):
    """Unsigned, or signed by a key that is not in db (one never enrolled,
    or the KEK, which signs db but not images), the image is refused: none
    of its output appears, the boot manager reports the option as not
    loaded, and it falls through to its last message."""
    image = uefi_image(images, bootargs=OPTIONS)
    name = f"signed-{signer}" if signer else "unsigned"
    if signer:
        image = secure_boot.sign(image, secure_boot.folder / f"{name}.img", signer)
    result = secure_boot.boot(image, name)
    assert FALL_THROUGH in result.output, result.output
    assert not stub_lines(result.output), result.output
    assert "testkernel:" not in result.output, result.output
    assert re.search(r'failed to load Boot0080 "orvik" from .*\\EFI\\orvik\\orvik\.efi: '
                     r"(Access Denied|Security Violation)", result.output), result.output
