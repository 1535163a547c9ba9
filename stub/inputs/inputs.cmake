# Firmware boot inputs.
set(STUB_INPUTS_SOURCES
    "${CMAKE_SOURCE_DIR}/stub/inputs/tpm_measure.cpp"
    "${CMAKE_SOURCE_DIR}/stub/inputs/secure_boot.cpp"
    "${CMAKE_SOURCE_DIR}/stub/inputs/files.cpp"
    "${CMAKE_SOURCE_DIR}/stub/inputs/initrd.cpp"
    "${CMAKE_SOURCE_DIR}/stub/inputs/measurement_log.cpp"
    "${CMAKE_SOURCE_DIR}/stub/inputs/entropy_seed.cpp")
