# Graphics and device preparation: the display-information table, the
# graphics mode, the key wait, the PCI bus-master stop and the image memory
# protection.
set(STUB_DEVICES_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/devices/display_info.cpp"
    "${CMAKE_SOURCE_DIR}/stub/devices/pixel_format.cpp"
    "${CMAKE_SOURCE_DIR}/stub/devices/graphics_mode.cpp"
    "${CMAKE_SOURCE_DIR}/stub/devices/keypress.cpp"
    "${CMAKE_SOURCE_DIR}/stub/devices/pci.cpp"
    "${CMAKE_SOURCE_DIR}/stub/devices/memory_protection.cpp")
