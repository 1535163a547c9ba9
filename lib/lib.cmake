# The image's freestanding library: string and memory routines and the
# run-time ABI's zero-divisor hooks. Every processor runs them (ARMv4).
set(LIB_SOURCES
    "${CMAKE_SOURCE_DIR}/lib/string_routines.cpp"
    "${CMAKE_SOURCE_DIR}/lib/division_by_zero.cpp")
