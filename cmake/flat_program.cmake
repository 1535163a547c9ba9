# flat_program(NAME ARCH SCRIPT OUT SOURCES...): a bare-metal program of the
# tests (not part of the image) with the flags they share: ARM code of ARCH,
# freestanding C++20 without exceptions, RTTI or unwind tables, PC-relative
# (-fpie), linked by SCRIPT with its relocations kept (--emit-relocs, so a
# test can see that none is absolute). NAME.elf is linked into OUT's folder
# and copied flat to OUT. Callers add their own include folders, definitions
# and further flags to the target NAME.
function(flat_program name arch script out)
    get_filename_component(folder "${out}" DIRECTORY)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE
        -march=${arch} -marm -mno-unaligned-access -mfloat-abi=soft -ffreestanding -nostdlib
        -Os -fpie -fno-jump-tables -fno-common -fno-stack-protector
        -Wall -Wextra
        $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
            -fno-use-cxa-atexit -fno-asynchronous-unwind-tables -fno-unwind-tables>)
    target_link_options(${name} PRIVATE
        -march=${arch} -marm -nostdlib -static -Wl,--emit-relocs "-Wl,-T,${script}")
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${name} SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY "${folder}"
        LINK_DEPENDS "${script}")
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:${name}>" "${out}"
        BYPRODUCTS "${out}")
endfunction()
