# Each subsystem lists its own sources in a sources.cmake of its folder.
set(XZ_SOURCES "${XZ_DIR}/xz_dec_stream.c" "${XZ_DIR}/xz_dec_lzma2.c" "${XZ_DIR}/xz_dec_bcj.c")
# libfdt without fdt_strerror.c (its table holds absolute addresses) and
# without the overlay, address and check helpers, which nothing calls.
set(FDT_SOURCES "${FDT_DIR}/fdt.c" "${FDT_DIR}/fdt_ro.c" "${FDT_DIR}/fdt_rw.c"
    "${FDT_DIR}/fdt_sw.c" "${FDT_DIR}/fdt_wip.c" "${FDT_DIR}/fdt_empty_tree.c")
foreach(list boot/asm boot/cpp lib/lib stub/support/support stub/sequence/sequence
    stub/inputs/inputs stub/devices/devices)
  include("${CMAKE_SOURCE_DIR}/${list}.cmake" OPTIONAL)
endforeach()
