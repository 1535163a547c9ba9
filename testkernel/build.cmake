# The test kernel: its own executable with its own flags, included at the
# end of cmake/target.cmake. ARMv4 ARM code that runs wherever it is entered
# (PC-relative only, linked at 0 by kernel.ld); testkernel.bin is the base
# that mkkernel.py turns into kernel instances.
set(tk_dir "${CMAKE_CURRENT_LIST_DIR}")
set(tk_out "${CMAKE_BINARY_DIR}/testkernel")

add_executable(testkernel
    "${tk_dir}/entry.S" "${tk_dir}/main.cpp" "${tk_dir}/params.cpp"
    "${tk_dir}/registers.cpp" "${tk_dir}/processor_state.cpp" "${tk_dir}/hyp_state.cpp"
    "${tk_dir}/page_directory.cpp" "${tk_dir}/fdt.cpp" "${tk_dir}/tree.cpp"
    "${tk_dir}/config_tables.cpp" "${tk_dir}/memory_map.cpp" "${tk_dir}/allocated.cpp"
    "${tk_dir}/integrity.cpp" "${tk_dir}/devices.cpp" "${tk_dir}/initrd.cpp"
    "${tk_dir}/source_tree.cpp" "${tk_dir}/input_tables.cpp"
    "${tk_dir}/host_file.cpp"
    "${tk_dir}/report.cpp" "${tk_dir}/semihosting.cpp")
target_compile_options(testkernel PRIVATE
    -march=armv4 -marm -mno-unaligned-access -mfloat-abi=soft -ffreestanding -nostdlib
    -Os -fpie -fvisibility=hidden -fno-jump-tables -fno-common -fno-stack-protector
    -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
        -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables>)
# --emit-relocs keeps the link's relocations in the ELF, so a test can see
# that none of them is absolute.
target_link_options(testkernel PRIVATE
    -march=armv4 -marm -nostdlib -static -Wl,--fix-v4bx -Wl,--emit-relocs
    "-Wl,-T,${tk_dir}/kernel.ld")
set_target_properties(testkernel PROPERTIES
    OUTPUT_NAME testkernel SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY "${tk_out}"
    LINK_DEPENDS "${tk_dir}/kernel.ld")
add_custom_command(TARGET testkernel POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:testkernel>" "${tk_out}/testkernel.bin"
    BYPRODUCTS "${tk_out}/testkernel.bin")
