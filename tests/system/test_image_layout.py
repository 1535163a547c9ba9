"""The image's layout: images built around the test kernel pass the
inspector, independent PE readers agree with it, damaged images are refused
with their own message, and the link refuses objects that break the image's
rules."""

import os
import shutil
import struct
import subprocess
import sys

import pytest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(TOP, "tools", "orvik-image")
KIT = os.path.join(TOP, "build", "target", "kit")
BASE_KERNEL = os.path.join(TOP, "build", "target", "testkernel", "testkernel.bin")
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "testkernel"))

from image_inspect import inspect  # noqa: E402

MiB = 1 << 20


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


@pytest.fixture(scope="module")
def kit():
    result = run("bash", os.path.join(TOP, "scripts", "build.sh"), "target")
    assert result.returncode == 0, result.stdout + result.stderr
    return KIT


@pytest.fixture(scope="module")
def images(kit, tmp_path_factory):
    """Builds (once per size) an image around a test-kernel instance."""
    from mkkernel import make_kernel
    made = {}
    folder = tmp_path_factory.mktemp("images")

    def image(size):
        if size not in made:
            kernel = folder / f"kernel-{size}.bin"
            make_kernel(base=BASE_KERNEL, size=size, out=str(kernel))
            out = folder / f"orvik-{size}.img"
            result = run(TOOL, "build", "--kernel", kernel, "--out", out, "--kit", kit)
            assert result.returncode == 0, result.stderr
            made[size] = out
        return made[size]
    return image


@pytest.mark.parametrize("size", [64 * 1024, 8 * MiB, 40 * MiB])
def test_images_of_every_size_pass_the_inspector(images, size):
    result = run(TOOL, "inspect", images(size))
    assert result.returncode == 0, result.stderr
    assert "image checks: all passed" in result.stdout
    report = inspect(open(images(size), "rb").read())
    assert report.values["unpacked_size_word"] == size
    # The entry point and the payload bounds follow from this build's link.
    assert report.values["table_offset"] < report.values["payload start"]
    assert report.values["image_end"] == os.path.getsize(images(size))


def test_independent_pe_readers_agree_with_the_inspector(images):
    pefile = pytest.importorskip("pefile")
    path = images(64 * 1024)
    report = inspect(open(path, "rb").read()).values
    pe = pefile.PE(str(path))
    assert pe.OPTIONAL_HEADER.AddressOfEntryPoint == report["AddressOfEntryPoint"]
    assert pe.OPTIONAL_HEADER.SizeOfImage == report["SizeOfImage"]
    sections = [(s.Name.rstrip(b"\0").decode(), s.VirtualAddress, s.Misc_VirtualSize,
                 s.PointerToRawData, s.SizeOfRawData) for s in pe.sections]
    assert sections[0] == (".text", 0x1000, report["SizeOfCode"], 0x1000, report["SizeOfCode"])
    assert sections[1][0:3] == (".data", report["BaseOfData"], report["SizeOfInitializedData"])
    assert not pe.get_warnings()

    listing = run("sbverify", "--list", path)
    assert "No signature table present" in listing.stdout + listing.stderr
    assert "image signature issues" not in (listing.stdout + listing.stderr).lower()


def mutate(data, offset, value):
    data = bytearray(data)
    struct.pack_into("<I", data, offset, value)
    return bytes(data)


def size_word_offset(data):
    return inspect(data, decode=False).values["size_word_offset"]


# Each damaged image and the fault the inspector must name for it.
DAMAGES = [
    ("broken boot magic", lambda d: mutate(d, 0x24, 0x12345678), "boot magic 0x016f2818 missing"),
    ("no MZ signature", lambda d: b"XX" + d[2:], "no MZ signature"),
    ("wrong table_offset", lambda d: mutate(d, 0x38, struct.unpack_from("<I", d, 0x38)[0] + 8),
     "no valid table at table_offset"),
    ("table_offset outside the code", lambda d: mutate(d, 0x38, 0x40), "does not point into the code region"),
    ("truncated file", lambda d: d[:len(d) - 0x200], "image_end"),
    ("size word too large", lambda d: mutate(d, size_word_offset(d), 64 * 1024 + 4),
     "the size word says 65540"),
    ("payload cut short", lambda d: cut_payload(d), "no XZ stream footer ends at the size word"),
    ("corrupted stream", lambda d: flip(d, size_word_offset(d) - 200), "does not decode"),
    ("wrong image_end", lambda d: mutate(d, 0x2c, len(d) + 0x1000), "is not the file size"),
    ("SizeOfImage off", lambda d: mutate(d, 0x90, struct.unpack_from("<I", d, 0x90)[0] - 0x200),
     "SizeOfImage must be the data section's end"),
    ("too short for an image", lambda d: d[:0x800], "too short"),
]


def flip(data, offset):
    data = bytearray(data)
    data[offset] ^= 0x55
    return bytes(data)


def cut_payload(data):
    """Moves the size word 16 bytes down, as if the stream had lost its end."""
    off = size_word_offset(data)
    data = bytearray(data)
    word = data[off:off + 4]
    data[off - 16:off - 12] = word
    data[off - 12:off + 4] = bytes(16)
    struct.pack_into("<I", data, inspect(bytes(data), decode=False).values["table_offset"] + 8, off - 16)
    return bytes(data)


@pytest.mark.parametrize("name,damage,message", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_damaged_images_are_refused_with_their_fault(images, tmp_path, name, damage, message):
    good = open(images(64 * 1024), "rb").read()
    bad = tmp_path / "bad.img"
    bad.write_bytes(damage(good))
    result = run(TOOL, "inspect", "--quiet", bad)
    assert result.returncode == 1
    assert message in result.stderr, result.stderr


def test_an_elf_kernel_gives_its_zero_data_size(kit, tmp_path):
    source = tmp_path / "k.S"
    source.write_text(".text\n.global _start\n_start: b _start\n.space 256\n"
                      ".bss\n.space 0x1234\n")
    elf = tmp_path / "k.elf"
    result = run("arm-none-eabi-gcc", "-nostdlib", "-Wl,-N,-Ttext=0x8000", "-o", elf, source)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "k.img"
    result = run(TOOL, "build", "--kernel", elf, "--out", out, "--kit", kit)
    assert result.returncode == 0, result.stderr
    values = inspect(out.read_bytes()).values
    assert values["kernel_zero_data_size"] == 0x1234
    assert values["unpacked_size_word"] == 4 + 256

    wrong = run(TOOL, "build", "--kernel", elf, "--out", out, "--kit", kit, "--zero-data-size", "16")
    assert wrong.returncode == 1 and "contradicts" in wrong.stderr


def test_a_raw_kernel_takes_its_zero_data_size_from_the_option(kit, tmp_path):
    kernel = tmp_path / "k.bin"
    kernel.write_bytes(bytes(range(256)) * 64)
    out = tmp_path / "k.img"
    result = run(TOOL, "build", "--kernel", kernel, "--out", out, "--kit", kit, "--zero-data-size", "0x3b634")
    assert result.returncode == 0, result.stderr
    assert inspect(out.read_bytes()).values["kernel_zero_data_size"] == 0x3B634


@pytest.mark.parametrize("value,accepted", [("0", True), ("0xffffffff", True), ("-5", False),
                                           ("0x100000000", False)])
def test_a_zero_data_size_must_fit_32_bits(kit, tmp_path, value, accepted):
    kernel = tmp_path / "k.bin"
    kernel.write_bytes(bytes(4096))
    out = tmp_path / "k.img"
    result = run(TOOL, "build", "--kernel", kernel, "--out", out, "--kit", kit, "--zero-data-size", value)
    if accepted:
        assert result.returncode == 0, result.stderr
        assert inspect(out.read_bytes()).values["kernel_zero_data_size"] == int(value, 0)
    else:
        assert result.returncode == 1
        assert f"--zero-data-size {int(value, 0)}: must be 0 to 0xffffffff" in result.stderr, result.stderr
        assert not out.exists()


def multi_threaded_image(kit, folder, monkeypatch, block_size=None):
    """An image whose payload xz wrote with two threads: its block headers
    carry the optional compressed and uncompressed sizes, and with a block
    size smaller than the kernel the stream holds several blocks."""
    import image_build
    from mkkernel import make_kernel
    command = [a for a in image_build.XZ_COMMAND if not a.startswith("--threads")] + ["--threads=2"]
    if block_size:
        command.append(f"--block-size={block_size}")
    monkeypatch.setattr(image_build, "XZ_COMMAND", command)
    kernel = folder / "kernel.bin"
    make_kernel(base=BASE_KERNEL, size=64 * 1024, out=str(kernel))
    out = folder / "orvik.img"
    image_build.build_image(str(kernel), str(out), kit)
    return out


def test_block_headers_with_their_optional_sizes_pass_the_inspector(kit, tmp_path, monkeypatch):
    image = multi_threaded_image(kit, tmp_path, monkeypatch)
    result = run(TOOL, "inspect", image)
    assert result.returncode == 0, result.stderr
    values = inspect(image.read_bytes()).values
    assert values["block uncompressed size"] == 64 * 1024
    assert values["block compressed size"] > 0


def test_a_stream_of_several_blocks_is_refused_with_its_real_total(kit, tmp_path, monkeypatch):
    image = multi_threaded_image(kit, tmp_path, monkeypatch, block_size=16 * 1024)
    data = image.read_bytes()
    report = inspect(data)
    assert report.faults == ["payload: the stream holds 4 blocks, must hold one"]
    assert report.values["index total"] == 64 * 1024
    wrong = inspect(mutate(data, size_word_offset(data), 64 * 1024 + 4), decode=False)
    assert "payload: the stream's index says 65536 bytes, the size word 65540" in wrong.faults


# Objects that break the image's rules, and the fault the link must report.
BAD_OBJECTS = [
    ("absolute address in read-only data",
     ".section .rodata.bad, \"a\"\n.global bad_pointer\nbad_pointer: .word boot_entry\n",
     "bad_pointer", "absolute address"),
    ("constructor table",
     ".section .init_array, \"aw\"\n.word boot_entry\n.text\n.global bad_ctor\nbad_ctor: bx lr\n",
     None, "constructor or destructor tables are not allowed"),
    ("a global in the zero-initialised data",
     ".bss\n.global bad_counter\nbad_counter: .space 4\n",
     "bad_counter", "the zero-initialised data holds 0x41c bytes"),
    ("Thumb code",
     ".syntax unified\n.thumb\n.section .text.bad, \"ax\"\n.global bad_thumb\n.thumb_func\n"
     "bad_thumb: bx lr\n",
     "bad_thumb", "Thumb code"),
    # 256 bytes more of the clean code that the old copy runs after the
    # move's copy: more than the margin below the lowest move destination.
    ("clean code reaching the move destination",
     ".section .text.stretch.1.bad, \"ax\"\n.global bad_clean\nbad_clean: .space 0x100\n",
     "bad_clean", "the clean code used after the move's copy reaches the lowest move destination"),
    ("code longer than the two executable sections",
     ".section .text.bad, \"ax\"\n.global bad_long\nbad_long: .space 0x100000\n",
     "bad_long", "the code is longer than 1 MiB"),
]


@pytest.mark.parametrize("name,source,keep,message", BAD_OBJECTS, ids=[b[0] for b in BAD_OBJECTS])
def test_the_link_refuses_objects_that_break_the_rules(kit, tmp_path, name, source, keep, message):
    bad_kit = tmp_path / "kit"
    shutil.copytree(kit, bad_kit)
    src = tmp_path / "bad.S"
    src.write_text(source)
    obj = tmp_path / "bad.o"
    result = run("arm-none-eabi-gcc", "-march=armv7-a", "-c", "-o", obj, src)
    assert result.returncode == 0, result.stderr
    run("arm-none-eabi-ar", "rs", bad_kit / "liborvik.a", obj)
    if keep:
        # Keep the bad section alive through the section garbage collection.
        script = (bad_kit / "image.ld").read_text()
        (bad_kit / "image.ld").write_text(script.replace("ENTRY(image_start)",
                                                         f"ENTRY(image_start)\nEXTERN({keep})"))
    kernel = tmp_path / "k.bin"
    kernel.write_bytes(bytes(4096))
    result = run(TOOL, "build", "--kernel", kernel, "--out", tmp_path / "k.img", "--kit", bad_kit)
    assert result.returncode == 1
    assert message in result.stderr, result.stderr
