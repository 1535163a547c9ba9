# Subsystem 1's C++ sources.
# The unpacking code (driver, XZ glue, heap, CRC32, halt): compiled -fpic with
# default visibility, so that it reaches its variables, the payload bounds and
# halt_with_message only through the global offset table, address_table.
set(BOOT_UNPACK_SOURCES
    "${CMAKE_SOURCE_DIR}/boot/unpack.cpp"
    "${CMAKE_SOURCE_DIR}/boot/xz_glue.cpp"
    "${CMAKE_SOURCE_DIR}/boot/heap.cpp"
    "${CMAKE_SOURCE_DIR}/boot/crc32.cpp"
    "${CMAKE_SOURCE_DIR}/boot/halt.cpp")
# Code every processor runs, PC-relative: the RAM-start walk.
set(BOOT_COMMON_SOURCES
    "${CMAKE_SOURCE_DIR}/boot/ram_start.cpp")
