#include "params.h"
#include "source_tree.h"

namespace tk {

namespace {

// The root node's first inner token: after FDT_BEGIN_NODE and its empty
// name, padded to 4 bytes.
constexpr uint32_t root_node = 8;

}  // namespace

void check_source_tree(const uefi_handoff &handoff, report &r)
{
    const volatile kernel_params &p = kernel_parameters;
    if (!(p.checks & expects::root_property))
        return;
    char name[root_property_capacity + 1];
    uint32_t i = 0;
    for (; i < root_property_capacity && p.root_property[i] != 0; i++)
        name[i] = p.root_property[i];
    name[i] = 0;
    uint32_t value, length;
    bool present = fdt_property(handoff.tree, root_node, name, value, length);
    print(line().add("root property ").add(name).add(present ? ": present" : ": absent"));
    if (!present)
        fail(r, "root property of the source tree", "absent", name);
}

}  // namespace tk
