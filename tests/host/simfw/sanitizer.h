// Poisoning of the arena's unused bytes when AddressSanitizer is in the
// build, so that a read or write past a pool, or into a freed one, is
// reported where it happens. Without the sanitizer these do nothing.
#ifndef ORVIK_SIMFW_SANITIZER_H
#define ORVIK_SIMFW_SANITIZER_H

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMFW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIMFW_ASAN 1
#endif

#if defined(SIMFW_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace simfw {

inline void poison_memory(void *start, size_t size)
{
#if defined(SIMFW_ASAN)
	ASAN_POISON_MEMORY_REGION(start, size);
#else
	(void)start;
	(void)size;
#endif
}

inline void unpoison_memory(void *start, size_t size)
{
#if defined(SIMFW_ASAN)
	ASAN_UNPOISON_MEMORY_REGION(start, size);
#else
	(void)start;
	(void)size;
#endif
}

} // namespace simfw

#endif
