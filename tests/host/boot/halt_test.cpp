// The boot path's writer and halts, the division hooks and libfdt's checked
// strnlen: what each passes to the writer, and that none returns.
#include "halt.h"
#include "seam.h"
#include "strnlen_checked.h"

#include <gtest/gtest.h>

// The ARM run-time ABI's hooks for a zero divisor, 32-bit and 64-bit. The tests call them
// directly, so no division has to take place.
extern "C" int __aeabi_idiv0(int);
extern "C" long long __aeabi_ldiv0(long long);

using namespace boot_test;

namespace {

class Halt : public ::testing::Test {
protected:
	// The recorded messages outlast a halt, so a test that halts more than once must also clear
	// them itself before each further comparison of the whole list.
	void SetUp() override { clear_boot_messages(); }
};

TEST_F(Halt, WriterReadsTheWholeText)
{
	write_boot_message("Uncompressing");
	write_boot_message("");
	// An empty text still counts as one write and leaves its own entry.
	EXPECT_EQ(boot_messages(), (std::vector<std::string>{"Uncompressing", ""}));
}

TEST_F(Halt, HaltWithMessageFramesTheMessageAndNeverReturns)
{
	for (const char *message : {"decompressor returned an error", ""}) {
		clear_boot_messages();
		EXPECT_TRUE(ends_in_halt([&] { halt_with_message(message); }));
		EXPECT_EQ(boot_messages(), halt_texts(message));
	}
}

TEST_F(Halt, DivisionByZeroPaths)
{
	const std::vector<std::string> expected = halt_texts("Attempting division by 0!");
	EXPECT_TRUE(ends_in_halt([] { division_by_zero_halt(); }));
	EXPECT_EQ(boot_messages(), expected);
	clear_boot_messages();
	// The argument 7 must not show: the text expected is the same as for the direct halt.
	EXPECT_TRUE(ends_in_halt([] { __aeabi_idiv0(7); }));
	EXPECT_EQ(boot_messages(), expected);
	clear_boot_messages();
	EXPECT_TRUE(ends_in_halt([] { __aeabi_ldiv0(7); }));
	EXPECT_EQ(boot_messages(), expected);
}

TEST_F(Halt, BufferOverflowHaltIgnoresTheName)
{
	// The null entry requires the halt to work without a readable name.
	for (const char *name : {"strnlen", "memcpy", static_cast<const char *>(nullptr)}) {
		clear_boot_messages();
		EXPECT_TRUE(ends_in_halt([&] { buffer_overflow_halt(name); }));
		EXPECT_EQ(boot_messages(), halt_texts("detected buffer overflow"));
	}
}

// Objects whose sizes the compiler knows where the calls below name them.
char unterminated[4] = {'a', 'b', 'c', 'd'};
char terminated[8] = "abc";
// At namespace scope, so that the lambda without captures below can store its result here.
size_t checked_length;

TEST_F(Halt, CheckedStrnlenHaltsOnlyWhenTheBoundPassesAnObjectWithoutNul)
{
	// The bound 8 passes the 4-byte object, and none of its bytes is NUL.
	EXPECT_TRUE(ends_in_halt([] { checked_length = STRNLEN_CHECKED(unterminated, 8); }));
	EXPECT_EQ(boot_messages(), halt_texts("detected buffer overflow"));

	clear_boot_messages();
	const struct {
		const char *name;
		// A plain function pointer, so each lambda names its array itself; passing the array as a
		// pointer would lose its size.
		size_t (*call)();
		size_t length;
	} passing[] = {
		{"bound within the object", [] { return STRNLEN_CHECKED(unterminated, 4); }, 4},
		{"NUL inside the object", [] { return STRNLEN_CHECKED(terminated, 64); }, 3},
		{"bound before the NUL", [] { return STRNLEN_CHECKED(terminated, 2); }, 2},
	};
	for (const auto &c : passing) {
		SCOPED_TRACE(c.name);
		EXPECT_FALSE(ends_in_halt([&] { checked_length = c.call(); }));
		EXPECT_EQ(checked_length, c.length);
	}
	// Nothing clears the messages inside the loop, so this covers all three calls.
	EXPECT_TRUE(boot_messages().empty());
}

} // namespace
