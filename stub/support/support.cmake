# Subsystem 2, stub support: console and message levels, the formatter, the
# option, request and number readers, the memory and configuration-table
# helpers. system_table.cpp holds system_table_pointer until the PE entry
# point's sources take it over.
set(STUB_SUPPORT_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/support/character_class.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/config_table.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/console.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/firmware_memory.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/format.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/graphics_request.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/memory_map.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/numbers.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/options.cpp"
    "${CMAKE_SOURCE_DIR}/stub/support/system_table.cpp")
