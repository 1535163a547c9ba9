// The RAM-start walk on trees of any bytes. The first four bytes are the
// estimate (little-endian), the rest the tree, in a buffer of its own size:
// at least a header's 40 bytes (zeros added), its header's totalsize cut to
// that size, since a boot loader's tree holds as many bytes as its header
// says and the walk reads nothing else. Checked: every read stays inside
// the tree (AddressSanitizer watches the exact buffer), the walk ends, the
// tree is left as it was, and the result is the estimate or a 2 MiB
// boundary.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ram_start.h"

// A halt has no place in the walk: libfdt's string checks end in one only
// when a read would leave its object.
extern "C" void host_boot_message_read(const char *, uint32_t) {}
extern "C" [[noreturn]] void host_halt_stop()
{
	std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	constexpr size_t header_size = 40;
	if (size < 4)
		return 0;
	uint32_t estimate;
	std::memcpy(&estimate, data, 4);
	const size_t tree_size = size - 4 < header_size ? header_size : size - 4;
	std::unique_ptr<uint8_t[]> tree(new uint8_t[tree_size]());
	std::memcpy(tree.get(), data + 4, size - 4);
	uint32_t totalsize = (uint32_t(tree[4]) << 24) | (uint32_t(tree[5]) << 16) |
	                     (uint32_t(tree[6]) << 8) | tree[7];
	if (totalsize > tree_size) {
		totalsize = static_cast<uint32_t>(tree_size);
		tree[4] = uint8_t(totalsize >> 24);
		tree[5] = uint8_t(totalsize >> 16);
		tree[6] = uint8_t(totalsize >> 8);
		tree[7] = uint8_t(totalsize);
	}
	std::unique_ptr<uint8_t[]> before(new uint8_t[tree_size]);
	std::memcpy(before.get(), tree.get(), tree_size);

	const uint32_t start = dt_fixup_ram_start(estimate, tree.get());
	if (start != estimate && (start & 0x1fffff) != 0)
		std::abort();
	if (std::memcmp(before.get(), tree.get(), tree_size) != 0)
		std::abort();
	return 0;
}
