// PE entry point. This first form refuses to run: the boot sequence is not
// part of the image yet.
#include <stdint.h>

extern "C" uint32_t uefi_image_entry(void *, void *)
{
	return 0x80000003u; // EFI_UNSUPPORTED
}
