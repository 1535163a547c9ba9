# The key-enrolment fixture of the Secure Boot system tests: an EFI
# application of its own (not part of the image), included at the end of
# cmake/target.cmake. ARMv7 ARM code, linked at 0 and PC-relative only, so
# that its PE/COFF file needs no relocations; the test session signs the flat
# binary with its own db key.
set(enrol_dir "${CMAKE_CURRENT_LIST_DIR}")
set(enrol_out "${CMAKE_BINARY_DIR}/enrol")

flat_program(enrol_keys armv7-a "${enrol_dir}/enrol.ld" "${enrol_out}/enrol_keys.efi"
    "${enrol_dir}/header.S" "${enrol_dir}/enrol_keys.cpp")
target_include_directories(enrol_keys PRIVATE "${CMAKE_SOURCE_DIR}/include")
target_compile_definitions(enrol_keys PRIVATE ORVIK_TARGET=1)
target_compile_options(enrol_keys PRIVATE -fvisibility=hidden)
