# The firmware inputs of files and variables (Secure Boot state, files named
# on the command line, initial RAM disk) and the "dtb=" branch of the
# device-tree step, against the simulated firmware and its file services.
# The device-tree tests reuse the tree-and-exit half with its fixture
# (tree_exit_under_test, tests/host/sequence).
add_executable(inputs_tests
    ${STUB_SUPPORT_SOURCES} ${STUB_INPUTS_SOURCES} ${STUB_DEVICES_SOURCES}
    fixture.cpp secure_boot_test.cpp files_test.cpp initrd_test.cpp dtb_test.cpp)
target_include_directories(inputs_tests PRIVATE
    "${CMAKE_SOURCE_DIR}/stub/sequence" "${CMAKE_SOURCE_DIR}/tests/host"
    "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(inputs_tests PRIVATE tree_exit_under_test simfw host_fdt GTest::gtest_main)
gtest_discover_tests(inputs_tests)

# The preparation sequence's call of the RAM-disk step, with the sequence
# tests' doubles at its edges.
add_executable(inputs_sequence_tests preparation_initrd_test.cpp)
target_link_libraries(inputs_sequence_tests PRIVATE sequence_under_test GTest::gtest_main)
gtest_discover_tests(inputs_sequence_tests)
