# The test kernel: its own executable with its own flags, included at the
# end of cmake/target.cmake. ARMv4 ARM code that runs wherever it is entered
# (PC-relative only, linked at 0 by kernel.ld); testkernel.bin is the base
# that mkkernel.py turns into kernel instances.
set(tk_dir "${CMAKE_CURRENT_LIST_DIR}")
set(tk_out "${CMAKE_BINARY_DIR}/testkernel")

flat_program(testkernel armv4 "${tk_dir}/kernel.ld" "${tk_out}/testkernel.bin"
    "${tk_dir}/entry.S" "${tk_dir}/main.cpp" "${tk_dir}/params.cpp"
    "${tk_dir}/registers.cpp" "${tk_dir}/processor_state.cpp" "${tk_dir}/hyp_state.cpp"
    "${tk_dir}/page_directory.cpp" "${tk_dir}/fdt.cpp" "${tk_dir}/tree.cpp"
    "${tk_dir}/config_tables.cpp" "${tk_dir}/memory_map.cpp" "${tk_dir}/allocated.cpp"
    "${tk_dir}/integrity.cpp" "${tk_dir}/devices.cpp" "${tk_dir}/initrd.cpp"
    "${tk_dir}/source_tree.cpp" "${tk_dir}/input_tables.cpp"
    "${tk_dir}/host_file.cpp"
    "${tk_dir}/report.cpp" "${tk_dir}/semihosting.cpp")
target_compile_options(testkernel PRIVATE -fvisibility=hidden)
target_link_options(testkernel PRIVATE -Wl,--fix-v4bx)
