# The TPM event-log copy against the simulated firmware's TPM.
add_executable(measurement_log_tests ${STUB_SUPPORT_SOURCES}
    "${CMAKE_SOURCE_DIR}/stub/inputs/measurement_log.cpp" measurement_log_test.cpp)
target_link_libraries(measurement_log_tests PRIVATE simfw GTest::gtest_main)
gtest_discover_tests(measurement_log_tests)
