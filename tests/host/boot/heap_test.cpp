// The unpacking heap's rules, step by step. The heap only does arithmetic on
// its addresses, so the tests give it addresses of their choosing.
#include "unpack_state.h"
#include "xz_hooks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t refused = 0xffffffff;

struct Step {
	bool release;       // heap_release instead of heap_alloc
	uint32_t size;      // the request of heap_alloc
	uint32_t block;     // expected block as offset from heap_start, or refused
	int32_t count;      // heap_block_count afterwards
	uint32_t pointer;   // heap_bump_pointer afterwards, as offset from heap_start
};

Step alloc(uint32_t size, uint32_t block, int32_t count, uint32_t pointer)
{
	return {false, size, block, count, pointer};
}

Step release(int32_t count, uint32_t pointer)
{
	return {true, 0, 0, count, pointer};
}

struct Scenario {
	const char *name;
	uint32_t start;
	uint32_t size;
	std::vector<Step> steps;
};

constexpr uint32_t unused = 0u - 0x10000; // offset of a bump pointer of 0 for start 0x10000

const Scenario scenarios[] = {
	{"decoder_blocks_back_to_back", 0x10000, 0x10000, {
		alloc(1208, 0, 1, 1208),
		alloc(56, 1208, 2, 1264),
		alloc(28456, 1264, 3, 29720),
		release(2, 29720),
		release(1, 29720),
		release(0, 0),
		alloc(16, 0, 1, 16),
	}},
	{"zero_byte_request_is_a_live_block", 0x10000, 0x10000, {
		alloc(3, 0, 1, 3),
		alloc(0, 8, 2, 8),
		alloc(0, 8, 3, 8),
	}},
	{"unaligned_start_is_rounded_up", 0x10004, 0x10000, {
		alloc(5, 4, 1, 9),
		alloc(1, 12, 2, 13),
	}},
	{"block_ending_at_heap_end_is_refused", 0x10000, 0x10000, {
		alloc(0x10000, refused, 0, 0x10000),
	}},
	{"block_ending_one_before_heap_end_fits", 0x10000, 0x10000, {
		alloc(0xffff, 0, 1, 0xffff),
	}},
	{"sizes_of_2_gib_and_more_change_nothing", 0x10000, 0x10000, {
		alloc(8, 0, 1, 8),
		alloc(0x80000000, refused, 1, 8),
		alloc(0xffffffff, refused, 1, 8),
		alloc(8, 8, 2, 16),
	}},
	{"release_below_zero_moves_no_pointer", 0x10000, 0x10000, {
		release(-1, unused),
		alloc(8, 0, 0, 8),
		alloc(8, 8, 1, 16),
		release(0, 0),
	}},
	{"refusal_sticks_until_the_count_returns_to_zero", 0x10000, 0x10000, {
		alloc(0x8000, 0, 1, 0x8000),
		alloc(0x9000, refused, 1, 0x11000),
		alloc(8, refused, 1, 0x11008),
		release(0, 0),
		alloc(8, 0, 1, 8),
	}},
	// Near the top of the address space a refused request must still leave
	// the pointer past the heap, not wrapped round below it.
	{"pointer_past_the_top_does_not_wrap", 0xfff00000, 0x10000, {
		alloc(0x7fffffff, refused, 0, 0xfffff),
		alloc(8, refused, 0, 0xfffff),
		alloc(0, refused, 0, 0xfffff),
	}},
};

// Cases print as their names.
void PrintTo(const Scenario &c, std::ostream *os)
{
	*os << c.name;
}

class HeapRules : public ::testing::TestWithParam<Scenario> {};

TEST_P(HeapRules, FollowsEachStep)
{
	const Scenario &s = GetParam();
	unpacking::heap_start = s.start;
	unpacking::heap_end = s.start + s.size;
	unpacking::heap_bump_pointer = 0;
	unpacking::heap_block_count = 0;
	for (size_t i = 0; i < s.steps.size(); i++) {
		const Step &step = s.steps[i];
		SCOPED_TRACE(i);
		if (step.release) {
			heap_release(reinterpret_cast<void *>(uintptr_t{0x1234}));
		} else {
			const auto block = reinterpret_cast<uintptr_t>(heap_alloc(step.size));
			if (step.block == refused)
				EXPECT_EQ(block, 0u);
			else
				EXPECT_EQ(block, uintptr_t{s.start} + step.block);
		}
		EXPECT_EQ(unpacking::heap_block_count, step.count);
		EXPECT_EQ(unpacking::heap_bump_pointer, s.start + step.pointer);
	}
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HeapRules, ::testing::ValuesIn(scenarios),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
