# The image's objects. Four groups, each with the flags its place needs:
#  - boot assembly: the entry code, processor table, HYP support;
#  - unpacking code (driver, heap, XZ glue, XZ Embedded): -fpic with default
#    visibility, so that the compiler's global offset table becomes
#    address_table, the one table the entry code relocates;
#  - code every processor runs (RAM-start walk, libfdt, string routines):
#    ARMv4, PC-relative;
#  - the UEFI stub: ARMv7, PC-relative.
# The image itself is linked by tools/orvik-image around a payload, with the
# linker script and archive collected in the kit folder.
set(common_flags -marm -mno-unaligned-access -mfloat-abi=soft -Os -g
    -ffreestanding -fno-common -ffunction-sections -fdata-sections
    -fno-stack-protector -Wall -Wextra)
set(cxx_flags -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables)
set(v4 -march=armv4)
set(v7 -march=armv7-a -mtune=cortex-a15)
# The unpacking group's optimisation, chosen with bench/unpack_bench.py,
# which builds kits of its own with other values (-DORVIK_UNPACK_FLAGS=...)
# to compare them: the decoder is the whole cost of the boot-loader road.
# On the 8 MiB realistic kernel, in instructions per unpacked byte: -Os 65.4,
# -O2 59.6, -O3 56.9 (the StrongARM tuning is a cost model only, the code
# stays ARMv4; the vectoriser has no vector unit to use on ARMv4). -O3's
# gain over -O2 costs 720 bytes, mostly its complete peeling of loops, which
# the image's size budget has no room for; of its other passes, partial
# redundancy elimination and path splitting give most of the gain (58.4)
# for 60 bytes. -funroll-loops would save another 5% for 4 KB more.
if(NOT DEFINED ORVIK_UNPACK_FLAGS)
  set(ORVIK_UNPACK_FLAGS "-O2 -mtune=strongarm -fno-tree-vectorize -ftree-partial-pre -fsplit-paths")
endif()
separate_arguments(unpack_flags UNIX_COMMAND "${ORVIK_UNPACK_FLAGS}")
# The unpacking code that runs once per boot, not per byte (the stream's
# headers and index, the glue, the heap, the halt), is built for size on top
# of those flags (-DORVIK_UNPACK_COLD_FLAGS= keeps it as fast as the rest).
if(NOT DEFINED ORVIK_UNPACK_COLD_FLAGS)
  set(ORVIK_UNPACK_COLD_FLAGS "-Os")
endif()
separate_arguments(unpack_cold_flags UNIX_COMMAND "${ORVIK_UNPACK_COLD_FLAGS}")
set(unpack_cold_sources "${XZ_DIR}/xz_dec_stream.c" "${CMAKE_SOURCE_DIR}/boot/xz_glue.cpp"
    "${CMAKE_SOURCE_DIR}/boot/unpack.cpp" "${CMAKE_SOURCE_DIR}/boot/heap.cpp" "${CMAKE_SOURCE_DIR}/boot/halt.cpp")
set(pcrel -fpie -fvisibility=hidden "SHELL:-include ${CMAKE_SOURCE_DIR}/lib/pc_relative.h")
set(orvik_includes "${CMAKE_SOURCE_DIR}/include" "${CMAKE_SOURCE_DIR}/lib" "${XZ_DIR}" "${FDT_DIR}")

function(orvik_group name arch_flags)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${orvik_includes})
  target_compile_options(${name} PRIVATE ${common_flags} ${arch_flags}
      $<$<COMPILE_LANGUAGE:CXX>:${cxx_flags}>)
  target_compile_definitions(${name} PRIVATE ORVIK_TARGET=1)
endfunction()

orvik_group(orvik_boot_asm "${v4}" ${BOOT_ASM_SOURCES})
orvik_group(orvik_unpack "${v4};-fpic;${unpack_flags}" ${BOOT_UNPACK_SOURCES} ${XZ_SOURCES})
orvik_group(orvik_common "${v4};${pcrel}" ${BOOT_COMMON_SOURCES} ${LIB_SOURCES} ${FDT_SOURCES})
# The stub's globals all belong to the data section, zero or not: the
# zero-initialised data is the unpacking code's, and the entry code clears it.
orvik_group(orvik_stub "${v7};${pcrel};-fno-zero-initialized-in-bss" ${STUB_SUPPORT_SOURCES} ${STUB_SEQUENCE_SOURCES}
    ${STUB_INPUTS_SOURCES} ${STUB_DEVICES_SOURCES})
# libfdt and XZ Embedded are not ours: keep their warnings quiet.
set_source_files_properties(${XZ_SOURCES} ${FDT_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")
set_property(SOURCE ${unpack_cold_sources} APPEND PROPERTY COMPILE_OPTIONS ${unpack_cold_flags})
# Smaller still at -Os, measured on the linked image: the stub's loops
# without their header copies (52 bytes), libfdt without early inlining and
# code sinking (64 bytes). Neither runs in the unpacking. Then the stub
# without jump tables and without the mod/ref analysis (52 bytes), and the
# common group without code sinking and shrink-wrapping (76 bytes, in the
# string routines and the RAM-start walk; the decoder's calls of them are
# few and long).
target_compile_options(orvik_stub PRIVATE -fno-tree-ch -fno-jump-tables -fno-ipa-modref)
target_compile_options(orvik_common PRIVATE -fno-tree-sink -fno-shrink-wrap)
set_property(SOURCE ${FDT_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fno-early-inlining -fno-tree-sink)

# The kit: everything tools/orvik-image needs to link an image.
set(kit "${CMAKE_BINARY_DIR}/kit")
add_library(orvik STATIC $<TARGET_OBJECTS:orvik_boot_asm> $<TARGET_OBJECTS:orvik_unpack>
    $<TARGET_OBJECTS:orvik_common> $<TARGET_OBJECTS:orvik_stub>)
set_target_properties(orvik PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${kit}" LINKER_LANGUAGE C)
execute_process(COMMAND ${CMAKE_C_COMPILER} -marm -march=armv4 -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
add_custom_command(TARGET orvik POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_SOURCE_DIR}/boot/image.ld" "${kit}/image.ld"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${libgcc}" "${kit}/libgcc.a")

include("${CMAKE_SOURCE_DIR}/cmake/flat_program.cmake")
include("${CMAKE_SOURCE_DIR}/testkernel/build.cmake" OPTIONAL)
include("${CMAKE_SOURCE_DIR}/tests/system/enrol/build.cmake" OPTIONAL)
include("${CMAKE_SOURCE_DIR}/tests/system/string_check/build.cmake" OPTIONAL)
