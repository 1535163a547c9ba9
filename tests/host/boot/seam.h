// The host seam of the boot path, as the tests see it: the texts that
// write_boot_message read, and halts caught instead of looping forever.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace boot_test {

// Every text write_boot_message has read since the last clear, in order.
const std::vector<std::string> &boot_messages();
void clear_boot_messages();

// Runs body(context); true when it ended in a halt, false when it returned.
// The code between must hold no objects with destructors: a halt leaves it
// by a long jump.
bool ends_in_halt(void (*body)(void *), void *context);

template <class Body>
bool ends_in_halt(Body &&body)
{
	return ends_in_halt([](void *context) { (*static_cast<Body *>(context))(); }, &body);
}

// A host object's address as the 32-bit value the boot path takes (the host
// programs lie below 4 GiB).
inline uint32_t address(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The texts of a halt with the given message.
std::vector<std::string> halt_texts(const std::string &message);

} // namespace boot_test
