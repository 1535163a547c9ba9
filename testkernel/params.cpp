#include "params.h"

namespace tk {

// Left empty but for its magic: mkkernel.py fills it in each instance.
extern "C" __attribute__((section(".params"), used))
const volatile kernel_params kernel_parameters = {params_magic, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {},
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {},
                                                  0, 0, 0, 0, {}, 0, {}};

}  // namespace tk
