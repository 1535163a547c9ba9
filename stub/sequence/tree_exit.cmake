set(STUB_TREE_EXIT_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/sequence/runtime_map.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/device_tree.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/exit.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/tree_exit.cpp")
