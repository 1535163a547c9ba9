# The string-routine checker of the system tests: a bare-metal program of
# its own (not part of the image), included at the end of cmake/target.cmake.
# It links the image's own string routines from the kit's archive, the very
# object the image links, so that they are checked with the image's flags.
# ARMv4 ARM code, linked at 0 and PC-relative only; it reuses the test
# kernel's semihosting, line-building and register-reading code.
set(sc_dir "${CMAKE_CURRENT_LIST_DIR}")
set(sc_out "${CMAKE_BINARY_DIR}/string_check")

add_executable(string_check
    "${sc_dir}/start.S" "${sc_dir}/main.cpp" "${sc_dir}/differences.cpp"
    "${sc_dir}/copies.cpp" "${sc_dir}/fills.cpp" "${sc_dir}/compares.cpp"
    "${CMAKE_SOURCE_DIR}/testkernel/semihosting.cpp" "${CMAKE_SOURCE_DIR}/testkernel/report.cpp")
target_include_directories(string_check PRIVATE "${CMAKE_SOURCE_DIR}/lib" "${CMAKE_SOURCE_DIR}/testkernel")
# The references are byte loops: the compiler must not turn them into calls
# of the routines they check.
target_compile_options(string_check PRIVATE
    -march=armv4 -marm -mno-unaligned-access -mfloat-abi=soft -ffreestanding -nostdlib
    -Os -fpie -fno-jump-tables -fno-common -fno-stack-protector
    -fno-tree-loop-distribute-patterns -Wall -Wextra
    "SHELL:-include ${CMAKE_SOURCE_DIR}/lib/pc_relative.h"
    $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
        -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables>)
target_link_libraries(string_check PRIVATE orvik)
target_link_options(string_check PRIVATE
    -march=armv4 -marm -nostdlib -static -Wl,--fix-v4bx -Wl,--emit-relocs
    "-Wl,-T,${sc_dir}/string_check.ld")
set_target_properties(string_check PROPERTIES
    OUTPUT_NAME string_check SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY "${sc_out}"
    LINK_DEPENDS "${sc_dir}/string_check.ld")
add_custom_command(TARGET string_check POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:string_check>" "${sc_out}/string_check.bin"
    BYPRODUCTS "${sc_out}/string_check.bin")
