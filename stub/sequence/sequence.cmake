# The UEFI boot sequence: its own half (PE entry and command line, kernel
# placement, processor-state record, preparation order) and the tree-and-exit
# step (runtime map, new device tree, exit from boot services, hand-off).
set(STUB_SEQUENCE_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/sequence/pe_entry.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/command_line.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/placement.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/cpu_state.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/preparation.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/runtime_map.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/device_tree.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/exit.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/tree_exit.cpp")
