// The new device tree: its source from the firmware's configuration table,
// its construction with the "/chosen" properties and their placeholders, and
// the patch of the placeholders with the final memory map.
#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "fixture.h"
#include "tree_exit.h"

namespace tree_exit_test {
namespace {

const EFI_GUID dtb_table_guid = EFI_DTB_TABLE_GUID;
// Fits in 32 bits, but the tree stores it in eight bytes, so the upper four are zero.
constexpr uint32_t system_table_address = 0x40001000;

// The placeholders are all ones and already have the size of the final value: eight bytes for the
// address, four for each of the other three. The sizes matter because record_final_memory_map
// patches the values in place and fails on one of another length.
const std::vector<uint8_t> unknown_address(8, 0xff);
const std::vector<uint8_t> unknown_word(4, 0xff);

// Sorted: libfdt puts each new property first in its node.
std::vector<std::string> property_names(const void *tree, const char *node)
{
	std::vector<std::string> names;
	int offset;
	fdt_for_each_property_offset(offset, tree, fdt_path_offset(tree, node)) {
		const char *name;
		fdt_getprop_by_offset(tree, offset, &name, nullptr);
		names.push_back(name);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// Names come in tree order, unsorted; the tests expect one child at most, so the order does not
// matter.
std::vector<std::string> subnode_names(const void *tree, const char *node)
{
	std::vector<std::string> names;
	int child;
	fdt_for_each_subnode(child, tree, fdt_path_offset(tree, node))
		names.push_back(fdt_get_name(tree, child, nullptr));
	return names;
}

// Builds a tree in a buffer of the real size. The buffer lives as long as the test, so a test that
// constructs several times builds over its earlier tree.
class new_tree : public firmware_test {
public:
	// Filled with a non-zero pattern, so a construction that counted on zeroed memory would show.
	std::vector<uint8_t> buffer = std::vector<uint8_t>(new_tree_size, 0xee);
	void *tree() { return buffer.data(); }

	// A source_size of 0 means that the size is not known, and the source's length is then not
	// checked. Without a source both the pointer and the size are passed as nothing.
	bool construct(const std::vector<uint8_t> *source, const char *command_line,
		       uint32_t source_size = 0)
	{
		return construct_new_tree(tree(), source ? source->data() : nullptr,
					  source ? source_size : 0, command_line,
					  system_table_address);
	}

	// Checks the values that each successful construction must leave. A null command_line skips
	// the check of "bootargs", for the case where the property must be absent.
	void expect_chosen_values(const char *command_line)
	{
		EXPECT_EQ(property(tree(), "/chosen", "orvik,uefi-system-table"),
			  be64_bytes(system_table_address));
		EXPECT_EQ(property(tree(), "/chosen", "orvik,uefi-mmap-start"), unknown_address);
		EXPECT_EQ(property(tree(), "/chosen", "orvik,uefi-mmap-size"), unknown_word);
		EXPECT_EQ(property(tree(), "/chosen", "orvik,uefi-mmap-desc-size"), unknown_word);
		EXPECT_EQ(property(tree(), "/chosen", "orvik,uefi-mmap-desc-ver"), unknown_word);
		if (command_line != nullptr) {
			EXPECT_EQ(property(tree(), "/chosen", "bootargs"), text_bytes(command_line));
		}
	}
};

TEST_F(new_tree, from_nothing_holds_two_cells_and_chosen_only)
{
	ASSERT_TRUE(construct(nullptr, "console=ttyAMA0 root=/dev/vda"));
	// Fatal, because the property and node lookups below need a valid header to work from.
	ASSERT_EQ(fdt_check_header(tree()), 0);
	EXPECT_EQ(property_names(tree(), "/"),
		  (std::vector<std::string>{"#address-cells", "#size-cells"}));
	// The cells are 2 and 2 so that addresses and sizes in a tree made from nothing can take 64
	// bits.
	EXPECT_EQ(property(tree(), "/", "#address-cells"), be32_bytes(2));
	EXPECT_EQ(property(tree(), "/", "#size-cells"), be32_bytes(2));
	EXPECT_EQ(subnode_names(tree(), "/"), std::vector<std::string>{"chosen"});
	EXPECT_EQ(subnode_names(tree(), "/chosen"), std::vector<std::string>{});
	EXPECT_EQ(property_names(tree(), "/chosen"),
		  (std::vector<std::string>{"bootargs", "orvik,uefi-mmap-desc-size",
					    "orvik,uefi-mmap-desc-ver", "orvik,uefi-mmap-size",
					    "orvik,uefi-mmap-start", "orvik,uefi-system-table"}));
	expect_chosen_values("console=ttyAMA0 root=/dev/vda");
	EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
	EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

TEST_F(new_tree, is_packed_to_what_it_uses)
{
	ASSERT_TRUE(construct(nullptr, "quiet"));
	uint32_t size = fdt_totalsize(tree());
	EXPECT_LT(size, 1024u);
	// In a packed tree the strings block comes last, so its end is the total size. Free space left
	// behind it would make the total larger.
	EXPECT_EQ(size, fdt_off_dt_strings(tree()) + fdt_size_dt_strings(tree()));
}

TEST_F(new_tree, copies_the_source_and_drops_every_reservation)
{
	tree_spec spec;
	spec.reservations = {{0x48000000, 0x1000}, {0x49000000, 0x200000}, {0x4a000000, 0x10}};
	spec.root_properties = {{"compatible", text_bytes("acme,test-board")},
				{"#address-cells", be32_bytes(1)}};
	std::vector<uint8_t> source = make_tree(spec);
	// Makes sure that the source really has reservations; otherwise the count of 0 below would
	// prove nothing.
	ASSERT_EQ(fdt_num_mem_rsv(source.data()), 3);
	ASSERT_TRUE(construct(&source, "root=/dev/vda"));
	EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
	EXPECT_EQ(property(tree(), "/", "compatible"), text_bytes("acme,test-board"));
	// The two cell properties are added only to a tree made from nothing. Here the source's own
	// value 1 stays, and the missing "#size-cells" is not filled in, as that would change how the
	// source's addresses are read.
	EXPECT_EQ(property(tree(), "/", "#address-cells"), be32_bytes(1));
	EXPECT_EQ(property(tree(), "/", "#size-cells"), std::nullopt);
	expect_chosen_values("root=/dev/vda");
}

TEST_F(new_tree, keeps_an_existing_chosen_and_replaces_the_systems_own_properties)
{
	tree_spec spec;
	spec.chosen = true;
	// Two of the system's properties are given the wrong length on purpose, eight bytes for the
	// map size and four for the table address. Replacing them must change the length as well as
	// the value.
	spec.chosen_properties = {{"stdout-path", text_bytes("/pl011@9000000")},
				  {"bootargs", text_bytes("from the tree")},
				  {"orvik,uefi-mmap-size", be64_bytes(0x1234)},
				  {"orvik,uefi-system-table", be32_bytes(0x5678)}};
	std::vector<uint8_t> source = make_tree(spec);

	struct row {
		const char *command_line;
		const char *bootargs;
	};
	// An empty command line leaves the tree's own "bootargs" as it was.
	const row rows[] = {{"root=/dev/vda", "root=/dev/vda"}, {"", "from the tree"}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.command_line);
		// The source is the same for both rows and is not modified. The second row finds "from the
		// tree" again although the first put its command line into the same buffer, so each
		// construction starts from the source.
		ASSERT_TRUE(construct(&source, r.command_line));
		EXPECT_EQ(property(tree(), "/chosen", "stdout-path"), text_bytes("/pl011@9000000"));
		// One "chosen" means that the existing node was used and no second one added beside it.
		EXPECT_EQ(subnode_names(tree(), "/"), std::vector<std::string>{"chosen"});
		expect_chosen_values(r.bootargs);
	}
}

TEST_F(new_tree, an_empty_command_line_writes_no_bootargs)
{
	ASSERT_TRUE(construct(nullptr, ""));
	EXPECT_EQ(property(tree(), "/chosen", "bootargs"), std::nullopt);
	expect_chosen_values(nullptr);
}

TEST_F(new_tree, checks_the_sources_header_and_size)
{
	std::vector<uint8_t> good = make_tree({});
	std::vector<uint8_t> bad_magic = good;
	// The magic number is the first word of the header, so flipping one byte of it is enough.
	bad_magic[0] ^= 0xff;
	uint32_t total = good.size();

	struct row {
		const char *name;
		const std::vector<uint8_t> *source;
		uint32_t source_size;
		bool built;
		std::vector<std::string> lines;
	};
	// The size given is compared with the total in the header. One byte less is an error; more is
	// accepted, so padding after the tree does no harm; and 0 skips the comparison.
	const row rows[] = {
		{"bad magic", &bad_magic, total, false,
		 {"EFI stub: ERROR: Device Tree header not valid!"}},
		{"one byte short", &good, total - 1, false,
		 {"EFI stub: ERROR: Truncated device tree! foo!"}},
		{"exact size", &good, total, true, {}},
		{"longer than the tree", &good, total + 4096, true, {}},
		{"size not known", &good, 0, true, {}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		fw.clear_console();
		EXPECT_EQ(construct(r.source, "x", r.source_size), r.built);
		EXPECT_EQ(console_lines(), r.lines);
	}
}

TEST_F(new_tree, a_source_larger_than_the_buffer_is_refused_silently)
{
	tree_spec spec;
	// The property's value alone is as long as the buffer, so with its header and structure the
	// tree cannot fit.
	spec.root_properties = {{"filler", std::vector<uint8_t>(new_tree_size, 0x11)}};
	std::vector<uint8_t> source = make_tree(spec);
	EXPECT_FALSE(construct(&source, "x", source.size()));
	EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

class firmware_tree : public firmware_test {};

TEST_F(firmware_tree, comes_from_the_dtb_table_with_its_header_size)
{
	std::vector<uint8_t> bytes = make_tree({});
	void *table = firmware_copy(bytes);
	fw.install_config_table(dtb_table_guid, table);
	uint32_t size = 0;
	// The table itself is returned, not a copy, and the size is read from its header, since a
	// configuration table carries no length of its own.
	EXPECT_EQ(device_tree_from_config_table(&size), table);
	EXPECT_EQ(size, bytes.size());
	EXPECT_EQ(console_lines(), std::vector<std::string>{});
}

TEST_F(firmware_tree, none_without_a_table_or_with_a_bad_header)
{
	// A marker: the size must be written only when a tree is returned, so 77 has to survive both
	// the missing table and the bad header.
	uint32_t size = 77;
	EXPECT_EQ(device_tree_from_config_table(&size), nullptr);
	EXPECT_EQ(size, 77u);
	EXPECT_EQ(console_lines(), std::vector<std::string>{});

	std::vector<uint8_t> bytes = make_tree({});
	bytes[0] ^= 0xff;
	fw.install_config_table(dtb_table_guid, firmware_copy(bytes));
	EXPECT_EQ(device_tree_from_config_table(&size), nullptr);
	EXPECT_EQ(size, 77u);
	EXPECT_EQ(console_lines(),
		  std::vector<std::string>{
			  "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ..."});
}

} // namespace
} // namespace tree_exit_test
