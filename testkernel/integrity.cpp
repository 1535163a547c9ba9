#include "checks.h"

namespace tk {

void check_integrity(const entry_state &state, report &r)
{
    uint32_t size = kernel_parameters.size;
    if (state.checked_bytes == 0) {
        // entry.S found the size word out of range and summed nothing.
        print(line().add("instance size = ").add_hex(size));
        fail(r, "instance size", "out of range", "a multiple of 4, 256 MiB at most");
        return;
    }
    const volatile uint32_t *stored =
        reinterpret_cast<const volatile uint32_t *>(state.start + state.checked_bytes);
    print(line().add("checksum of ").add_hex(state.checked_bytes).add(" bytes = ")
              .add_hex(state.sum).add(" ").add_hex(state.weighted_sum).add(", stored ")
              .add_hex(stored[0]).add(" ").add_hex(stored[1]));
    expect_equal(r, "checksum (sum)", state.sum, stored[0]);
    expect_equal(r, "checksum (running sums)", state.weighted_sum, stored[1]);
}

}  // namespace tk
