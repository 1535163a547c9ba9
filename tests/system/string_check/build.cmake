# The string-routine checker of the system tests: a bare-metal program of
# its own (not part of the image), included at the end of cmake/target.cmake.
# It links the image's own string routines from the kit's archive, the very
# object the image links, so that they are checked with the image's flags.
# ARMv4 ARM code, linked at 0 and PC-relative only; it reuses the test
# kernel's semihosting, line-building and register-reading code.
set(sc_dir "${CMAKE_CURRENT_LIST_DIR}")
set(sc_out "${CMAKE_BINARY_DIR}/string_check")

flat_program(string_check armv4 "${sc_dir}/string_check.ld" "${sc_out}/string_check.bin"
    "${sc_dir}/start.S" "${sc_dir}/main.cpp" "${sc_dir}/differences.cpp"
    "${sc_dir}/copies.cpp" "${sc_dir}/fills.cpp" "${sc_dir}/compares.cpp"
    "${CMAKE_SOURCE_DIR}/testkernel/semihosting.cpp" "${CMAKE_SOURCE_DIR}/testkernel/report.cpp")
target_include_directories(string_check PRIVATE "${CMAKE_SOURCE_DIR}/lib" "${CMAKE_SOURCE_DIR}/testkernel")
# The references are byte loops: the compiler must not turn them into calls
# of the routines they check. Hidden visibility on declarations too, as in
# the image, so that the calls of the routines are PC-relative.
target_compile_options(string_check PRIVATE
    -fno-tree-loop-distribute-patterns "SHELL:-include ${CMAKE_SOURCE_DIR}/lib/pc_relative.h")
target_link_libraries(string_check PRIVATE orvik)
target_link_options(string_check PRIVATE -Wl,--fix-v4bx)
