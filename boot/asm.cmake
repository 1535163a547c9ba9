set(BOOT_ASM_SOURCES "${CMAKE_SOURCE_DIR}/boot/header.S" "${CMAKE_SOURCE_DIR}/boot/head.S"
    "${CMAKE_SOURCE_DIR}/boot/cache_on.S" "${CMAKE_SOURCE_DIR}/boot/cache.S"
    "${CMAKE_SOURCE_DIR}/boot/hyp.S" "${CMAKE_SOURCE_DIR}/boot/kernel_entry.S"
    "${CMAKE_SOURCE_DIR}/boot/uefi_entry.S")
