// Test doubles at the edges of the sequence's own half, and the fixture
// that every test of this folder starts from.
#ifndef ORVIK_TESTS_SEQUENCE_DOUBLES_H
#define ORVIK_TESTS_SEQUENCE_DOUBLES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "efi.h"
#include "simfw.h"

// What build_tree_and_exit_firmware was called with, and what it returns.
struct tree_exit_record {
	uint32_t calls;
	EFI_HANDLE image_handle;
	EFI_LOADED_IMAGE_PROTOCOL *loaded_image;
	uint32_t image_addr;
	const char *command_line;
	uint8_t novamap_at_call; // opt_novamap when it was called
	uint32_t config_tables_at_call;
	EFI_STATUS result;
};
extern tree_exit_record tree_exit;

// The size word the placement reads.
void set_unpacked_size(uint32_t size);

// A TCG2 protocol that records its HashLogExtendEvent calls; served by
// LocateProtocol once installed.
struct measurement {
	uint64_t flags;
	uint64_t address;
	uint64_t length;
	std::vector<uint8_t> event; // the whole record, Size bytes
	bool event_was_live_pool;
};
struct fake_tcg2 {
	EFI_TCG2_PROTOCOL protocol;
	std::vector<measurement> calls;
	EFI_STATUS result;
};
extern fake_tcg2 tcg2;
void install_tcg2(simfw::firmware &fw);

// A loaded-image protocol served by HandleProtocol for image_handle, its
// options (and extra_bytes of 0x55 after them) unterminated, in a pool of
// the firmware of exactly their size.
extern EFI_HANDLE const image_handle;
extern EFI_LOADED_IMAGE_PROTOCOL loaded_image;
extern EFI_STATUS handle_protocol_result;
void install_loaded_image(simfw::firmware &fw, const std::u16string &options, uint32_t extra_bytes = 0);

// A firmware, the settings at their initial values, the doubles reset.
class sequence_test : public ::testing::Test {
protected:
	sequence_test();
	simfw::firmware fw;
};

#endif
