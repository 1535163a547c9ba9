# The UEFI boot sequence's own half: PE entry and command line, kernel
# placement, processor-state record, preparation order.
set(STUB_SEQUENCE_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/sequence/pe_entry.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/command_line.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/placement.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/cpu_state.cpp"
    "${CMAKE_SOURCE_DIR}/stub/sequence/preparation.cpp")
