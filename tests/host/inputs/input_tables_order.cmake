# Where the preparation sequence copies the TPM event log and publishes the
# entropy seed, with the sequence's own doubles.
add_executable(input_tables_order_tests input_tables_order_test.cpp)
target_link_libraries(input_tables_order_tests PRIVATE sequence_under_test GTest::gtest_main)
gtest_discover_tests(input_tables_order_tests)
