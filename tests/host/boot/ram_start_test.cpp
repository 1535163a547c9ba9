// dt_fixup_ram_start over real trees compiled by dtc.
#include "ram_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The blob dtc makes of a tree source (after "/dts-v1/;").
Bytes compile_tree(const std::string &source)
{
	// mkdtemp overwrites the six X characters in place, so the template must be a writable array
	// and not a pointer to a literal. The fresh directory keeps test processes that run at the
	// same time from sharing file names.
	char directory[] = "/tmp/boot_dtc_XXXXXX";
	if (mkdtemp(directory) == nullptr) {
		// A fatal ASSERT cannot be used in a function that returns a value. The failure is
		// recorded here, and the empty blob tells the caller that there is no tree.
		ADD_FAILURE() << "mkdtemp failed";
		return {};
	}
	const std::string in = std::string(directory) + "/tree.dts";
	const std::string out = std::string(directory) + "/tree.dtb";
	// The stream is a temporary, destroyed at the end of this statement. That flushes and closes
	// the file before dtc opens it.
	std::ofstream(in) << "/dts-v1/;\n" << source << "\n";
	// -q silences dtc's warnings, which several of these deliberately odd trees would raise;
	// errors still appear and still give a non-zero exit status.
	const std::string command = "dtc -q -I dts -O dtb -o " + out + " " + in;
	Bytes blob;
	// Non-zero covers both a shell that cannot find dtc and a dtc that rejects the source. Either
	// way blob stays empty and the clean-up below still runs.
	if (std::system(command.c_str()) != 0) {
		ADD_FAILURE() << "dtc refused:\n" << source;
	} else {
		std::ifstream file(out, std::ios::binary);
		blob.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	}
	// Both files must go before rmdir, which removes only empty directories. After a dtc failure
	// the output may not exist; the result of remove is ignored, so that does no harm.
	std::remove(in.c_str());
	std::remove(out.c_str());
	rmdir(directory);
	return blob;
}

// One row of the table: a tree, the estimate handed in with it and the address that must come
// back.
struct TreeCase {
	// Becomes part of the test's name, so it must be unique in the table and hold only letters,
	// digits and underscores.
	const char *name;
	// The root node and what is in it, without the version line, which compile_tree puts in front.
	const char *source;
	uint32_t estimate;
	// Equals the estimate when it lies in usable memory or when the tree yields no usable base.
	// Otherwise it is the lowest usable base rounded up to 2 MiB: 0x60100000 becomes 0x60200000,
	// while 0x60000000 is already a multiple and stays.
	uint32_t expected;
};

// Lies inside the region 0x40000000 to 0x60000000 that several trees declare, and is itself a
// multiple of 2 MiB. Expected values that differ from it show that the tree decided the result.
constexpr uint32_t estimate = 0x48000000;

// A region's end is exclusive: 0x40000000 plus 0x8000000 is 0x48000000, so the estimate falls just
// outside and the base is expected. The end also needs more than 32 bits: 0xf0000000 plus
// 0x10000000 is 0x100000000, which would wrap to 0. A usable range cuts the regions first:
// 0x30000000 to 0x70000000 over a region at 0x40100000 leaves 0x40100000 as lowest base, rounded
// up to 0x40200000. A range starting at 0x50000000 shuts out the estimate although the region
// around it holds it.
const TreeCase tree_cases[] = {
	{"estimate_in_first_region_wins_over_lower_later_region", R"(/ {
		#address-cells = <1>; #size-cells = <1>;
		memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
		memory@0 { device_type = "memory"; reg = <0x0 0x1000000>; };
	};)", estimate, estimate},
	{"estimate_in_later_region_after_lower_region", R"(/ {
		memory@0 { device_type = "memory"; reg = <0x0 0x1000000>; };
		memory@40000000 { device_type = "memory"; reg = <0x40000000 0x20000000>; };
	};)", estimate, estimate},
	{"estimate_outside_gives_lowest_base_rounded_up", R"(/ {
		memory@70000000 { device_type = "memory"; reg = <0x70000000 0x1000000>; };
		memory@60100000 { device_type = "memory"; reg = <0x60100000 0x1000000>; };
	};)", estimate, 0x60200000},
	{"base_0_gives_0", R"(/ {
		memory@0 { device_type = "memory"; reg = <0x0 0x100000>; };
	};)", estimate, 0},
	{"several_entries_in_one_property", R"(/ {
		memory { device_type = "memory"; reg = <0x20000000 0x100000 0x48000000 0x100000>; };
	};)", estimate, estimate},
	{"region_end_is_computed_in_64_bits", R"(/ {
		memory { device_type = "memory"; reg = <0xf0000000 0x10000000>; };
	};)", 0xf8000000, 0xf8000000},
	{"estimate_at_region_end_is_outside", R"(/ {
		memory { device_type = "memory"; reg = <0x40000000 0x8000000>; };
	};)", estimate, 0x40000000},
	{"entry_of_size_0_is_skipped", R"(/ {
		memory { device_type = "memory"; reg = <0x20000000 0x0 0x60000000 0x100000>; };
	};)", estimate, 0x60000000},
	{"nested_memory_node_counts", R"(/ {
		soc { memory { device_type = "memory"; reg = <0x60000000 0x100000>; }; };
	};)", estimate, 0x60000000},
	{"device_type_compared_case_sensitively", R"(/ {
		memory { device_type = "Memory"; reg = <0x60000000 0x100000>; };
	};)", estimate, estimate},
	{"device_type_without_its_nul_is_not_memory", R"(/ {
		memory { device_type = [6d 65 6d 6f 72 79]; reg = <0x60000000 0x100000>; };
	};)", estimate, estimate},
	{"node_without_device_type_is_skipped", R"(/ {
		memory { reg = <0x60000000 0x100000>; };
	};)", estimate, estimate},
	{"memory_node_without_regions_is_skipped", R"(/ {
		memory { device_type = "memory"; };
	};)", estimate, estimate},
	{"usable_memory_wins_over_reg", R"(/ {
		memory {
			device_type = "memory";
			reg = <0x40000000 0x40000000>;
			orvik,usable-memory = <0x50100000 0x1000000>;
		};
	};)", estimate, 0x50200000},
	{"short_usable_memory_does_not_fall_back_to_reg", R"(/ {
		memory@30000000 {
			device_type = "memory";
			reg = <0x30000000 0x1000000>;
			orvik,usable-memory = <0x30000000>;
		};
		memory@60000000 { device_type = "memory"; reg = <0x60000000 0x1000000>; };
	};)", estimate, 0x60000000},
	{"trailing_bytes_of_a_region_property_are_ignored", R"(/ {
		memory {
			device_type = "memory";
			reg = [60 00 00 00 01 00 00 00 20 00 00 00 00 10];
		};
	};)", estimate, 0x60000000},
	{"two_address_cells_high_cell_set_is_ignored", R"(/ {
		#address-cells = <2>; #size-cells = <2>;
		memory@100000000 { device_type = "memory"; reg = <0x1 0x0 0x0 0x10000000>; };
		memory@60000000 { device_type = "memory"; reg = <0x0 0x60000000 0x0 0x1000000>; };
	};)", estimate, 0x60000000},
	{"two_size_cells_form_one_size", R"(/ {
		#address-cells = <2>; #size-cells = <2>;
		memory@40000000 { device_type = "memory"; reg = <0x0 0x40000000 0x1 0x0>; };
		memory@20000000 { device_type = "memory"; reg = <0x0 0x20000000 0x0 0x100000>; };
	};)", estimate, estimate},
	{"cell_counts_default_to_1", R"(/ {
		memory { device_type = "memory"; reg = <0x60000000 0x1000000 0x50000000 0x1000000>; };
	};)", estimate, 0x50000000},
	{"cell_count_shorter_than_a_cell_counts_as_1", R"(/ {
		#address-cells = [02];
		memory { device_type = "memory"; reg = <0x60000000 0x1000000>; };
	};)", estimate, 0x60000000},
	{"three_address_cells_keep_the_estimate", R"(/ {
		#address-cells = <3>;
		memory { device_type = "memory"; reg = <0x0 0x0 0x60000000 0x1000000>; };
	};)", estimate, estimate},
	{"three_size_cells_keep_the_estimate", R"(/ {
		#size-cells = <3>;
		memory { device_type = "memory"; reg = <0x60000000 0x0 0x0 0x1000000>; };
	};)", estimate, estimate},
	// Cell counts of 0 describe no usable memory: the estimate stands.
	{"zero_address_cells_keep_the_estimate", R"(/ {
		#address-cells = <0>;
		memory { device_type = "memory"; reg = <0x1000000 0x60000000>; };
	};)", estimate, estimate},
	{"zero_size_cells_keep_the_estimate", R"(/ {
		#size-cells = <0>;
		memory { device_type = "memory"; reg = <0x60000000>; };
	};)", estimate, estimate},
	{"zero_cells_of_both_kinds_keep_the_estimate", R"(/ {
		#address-cells = <0>; #size-cells = <0>;
		memory { device_type = "memory"; reg = <0x60000000 0x1000000>; };
	};)", estimate, estimate},
	// A lowest base above the last 2 MiB boundary of 32 bits: the estimate.
	{"lowest_base_above_ffe00000_keeps_the_estimate", R"(/ {
		memory { device_type = "memory"; reg = <0xffe00001 0x1000>; };
	};)", estimate, estimate},
	{"lowest_base_ffe00000_is_kept", R"(/ {
		memory { device_type = "memory"; reg = <0xffe00000 0x1000>; };
	};)", estimate, 0xffe00000},
	{"usable_range_start_inside_a_region_is_the_result", R"(/ {
		chosen { orvik,usable-memory-range = <0x50000000 0x10000000>; };
		memory { device_type = "memory"; reg = <0x40000000 0x40000000>; };
	};)", estimate, 0x50000000},
	{"usable_range_below_a_region_gives_the_region_base", R"(/ {
		chosen { orvik,usable-memory-range = <0x30000000 0x40000000>; };
		memory { device_type = "memory"; reg = <0x40100000 0x1000000>; };
	};)", estimate, 0x40200000},
	{"usable_range_overlapping_no_region_keeps_the_estimate", R"(/ {
		chosen { orvik,usable-memory-range = <0x90000000 0x1000000>; };
		memory { device_type = "memory"; reg = <0x40000000 0x10000000>; };
	};)", estimate, estimate},
	{"usable_range_touching_a_region_end_does_not_overlap", R"(/ {
		chosen { orvik,usable-memory-range = <0x50000000 0x1000000>; };
		memory { device_type = "memory"; reg = <0x40000000 0x10000000>; };
	};)", estimate, estimate},
	{"usable_range_of_size_0_keeps_the_estimate", R"(/ {
		chosen { orvik,usable-memory-range = <0x50000000 0x0>; };
		memory { device_type = "memory"; reg = <0x60000000 0x1000000>; };
	};)", estimate, estimate},
	{"usable_range_above_4_gib_keeps_the_estimate", R"(/ {
		#address-cells = <2>; #size-cells = <2>;
		chosen { orvik,usable-memory-range = <0x1 0x0 0x0 0x10000000>; };
		memory { device_type = "memory"; reg = <0x0 0x60000000 0x0 0x1000000>; };
	};)", estimate, estimate},
	{"usable_range_with_two_cells_each", R"(/ {
		#address-cells = <2>; #size-cells = <2>;
		chosen { orvik,usable-memory-range = <0x0 0x50000000 0x0 0x10000000>; };
		memory { device_type = "memory"; reg = <0x0 0x40000000 0x0 0x40000000>; };
	};)", estimate, 0x50000000},
	{"usable_range_shorter_than_an_entry_counts_as_absent", R"(/ {
		chosen { orvik,usable-memory-range = <0x50000000>; };
		memory { device_type = "memory"; reg = <0x60000000 0x1000000>; };
	};)", estimate, 0x60000000},
	{"no_memory_nodes_keep_the_estimate", R"(/ {
		chosen { bootargs = "x"; };
	};)", estimate, estimate},
};

// Cases print as their names.
void PrintTo(const TreeCase &c, std::ostream *os)
{
	*os << c.name;
}

// Holds no state; it only carries the table row to the test body.
class DtFixupRamStart : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DtFixupRamStart, ReturnsTheRamStart)
{
	const TreeCase &c = GetParam();
	const Bytes tree = compile_tree(c.source);
	// Stops here if dtc failed, since data() of an empty vector points at no header that could be
	// read.
	ASSERT_FALSE(tree.empty());
	EXPECT_EQ(dt_fixup_ram_start(c.estimate, tree.data()), c.expected);
}

// The lambda replaces the default numeric suffix with the row's name, so a single tree can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Trees, DtFixupRamStart, ::testing::ValuesIn(tree_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DtFixupRamStartInput, NoTreeOrWrongMagicKeepsTheEstimate)
{
	EXPECT_EQ(dt_fixup_ram_start(estimate, nullptr), estimate);
	Bytes tree = compile_tree(R"(/ { memory { device_type = "memory"; reg = <0x60000000 0x1000>; }; };)");
	// Shows first that the intact tree moves the result away from the estimate. Without this, the
	// check after the change would also pass for a tree that is ignored for some other reason.
	ASSERT_EQ(dt_fixup_ram_start(estimate, tree.data()), 0x60000000u);
	// The magic is the big-endian word 0xd00dfeed at offset 0, so byte 3 is its lowest byte: 0xed
	// becomes 0xec.
	tree[3] ^= 0x01;
	EXPECT_EQ(dt_fixup_ram_start(estimate, tree.data()), estimate);
}

// The format puts the tree on a multiple of 8 and its structure block on a
// multiple of 4, and libfdt reads the block's tags as words: a tree that
// breaks this is refused rather than walked (on the processor, such a walk
// takes an alignment fault with the MMU off). libfdt refuses the first by
// itself, the RAM-start walk checks the second.
TEST(DtFixupRamStartInput, TreeOffWordAlignmentKeepsTheEstimate)
{
	const Bytes tree = compile_tree(R"(/ { memory { device_type = "memory"; reg = <0x60000000 0x1000>; }; };)");
	// The baseline for both halves of the test: unshifted, this tree gives its region base, so an
	// estimate below comes from the alignment alone.
	ASSERT_EQ(dt_fixup_ram_start(estimate, tree.data()), 0x60000000u);

	// The same tree two bytes into a word-aligned buffer.
	std::vector<uint32_t> words(tree.size() / 4 + 2);
	// The vector's storage is word-aligned, so this address is 2 modulo 4. The two extra words
	// leave room for the shift and for the remainder that the division by 4 drops.
	auto *shifted = reinterpret_cast<uint8_t *>(words.data()) + 2;
	std::copy(tree.begin(), tree.end(), shifted);
	EXPECT_EQ(dt_fixup_ram_start(estimate, shifted), estimate);

	// One byte of padding before the structure block, the header's offsets
	// and size moved to match.
	auto word_at = [](Bytes &blob, size_t at) -> uint32_t {
		// Header fields are big-endian whatever the host is, so they are put together byte by
		// byte, which also needs no alignment.
		return uint32_t(blob[at]) << 24 | uint32_t(blob[at + 1]) << 16 | uint32_t(blob[at + 2]) << 8 |
		       blob[at + 3];
	};
	auto set_word = [](Bytes &blob, size_t at, uint32_t value) {
		// Highest byte first: i = 0 shifts by 24 and i = 3 by 0.
		for (int i = 0; i < 4; i++)
			blob[at + i] = uint8_t(value >> (24 - 8 * i));
	};
	Bytes padded = tree;
	const uint32_t off_struct = word_at(padded, 8);
	// Only if the strings block comes later does the inserted byte move it too, which is what
	// makes the change to its offset below right.
	ASSERT_LT(off_struct, word_at(padded, 12)); // strings after the structure block
	// off_struct was a multiple of 4, so one byte more puts the block off word alignment.
	// Everything before it keeps its place.
	padded.insert(padded.begin() + off_struct, 0);
	set_word(padded, 4, word_at(padded, 4) + 1);   // totalsize
	set_word(padded, 8, off_struct + 1);           // off_dt_struct
	set_word(padded, 12, word_at(padded, 12) + 1); // off_dt_strings
	// Copied to word storage so that the blob itself starts aligned, and only the structure block
	// inside it is off.
	std::vector<uint32_t> aligned(padded.size() / 4 + 1);
	std::copy(padded.begin(), padded.end(), reinterpret_cast<uint8_t *>(aligned.data()));
	EXPECT_EQ(dt_fixup_ram_start(estimate, aligned.data()), estimate);
}

} // namespace
