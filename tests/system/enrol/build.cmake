# The key-enrolment fixture of the Secure Boot system tests: an EFI
# application of its own (not part of the image), included at the end of
# cmake/target.cmake. ARMv7 ARM code, linked at 0 and PC-relative only, so
# that its PE/COFF file needs no relocations; the test session signs the flat
# binary with its own db key.
set(enrol_dir "${CMAKE_CURRENT_LIST_DIR}")
set(enrol_out "${CMAKE_BINARY_DIR}/enrol")

add_executable(enrol_keys "${enrol_dir}/header.S" "${enrol_dir}/enrol_keys.cpp")
target_include_directories(enrol_keys PRIVATE "${CMAKE_SOURCE_DIR}/include")
target_compile_definitions(enrol_keys PRIVATE ORVIK_TARGET=1)
target_compile_options(enrol_keys PRIVATE
    -march=armv7-a -marm -mno-unaligned-access -mfloat-abi=soft -ffreestanding -nostdlib
    -Os -fpie -fvisibility=hidden -fno-jump-tables -fno-common -fno-stack-protector
    -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
        -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables>)
target_link_options(enrol_keys PRIVATE
    -march=armv7-a -marm -nostdlib -static -Wl,--emit-relocs "-Wl,-T,${enrol_dir}/enrol.ld")
set_target_properties(enrol_keys PROPERTIES
    OUTPUT_NAME enrol_keys SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY "${enrol_out}"
    LINK_DEPENDS "${enrol_dir}/enrol.ld")
add_custom_command(TARGET enrol_keys POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:enrol_keys>" "${enrol_out}/enrol_keys.efi"
    BYPRODUCTS "${enrol_out}/enrol_keys.efi")
