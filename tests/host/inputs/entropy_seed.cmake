# The entropy-seed table against the simulated firmware's RNG and variables.
add_executable(entropy_seed_tests ${STUB_SUPPORT_SOURCES}
    "${CMAKE_SOURCE_DIR}/stub/inputs/entropy_seed.cpp" entropy_seed_test.cpp)
target_link_libraries(entropy_seed_tests PRIVATE simfw GTest::gtest_main)
gtest_discover_tests(entropy_seed_tests)
