# Native build: the stub and subsystem-1 C++ sources compiled for unit tests
# and fuzzing against the simulated firmware and register seam.
# Executables are linked without PIE so that their globals lie below 4 GiB,
# like everything else the code under test treats as a 32-bit address. They
# are placed at 0x60000000, above the simulated firmware's RAM (0x40000000
# and up): the C library's heap starts after the program at a random offset
# of up to 1 GiB, and with the program at its usual 0x400000 it sometimes
# landed inside that RAM before the firmware could map it.
enable_testing()
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_compile_options(-Wall -Wextra -g -fno-pie)
add_link_options(-no-pie -Wl,-Ttext-segment=0x60000000)
add_compile_definitions(ORVIK_HOST=1)
include_directories("${CMAKE_SOURCE_DIR}/include" "${CMAKE_SOURCE_DIR}/lib" "${XZ_DIR}" "${FDT_DIR}")
option(ORVIK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/build.sh sanitize): every finding stops the test that made it. The
# simulated firmware then poisons every byte of its RAM that is not handed out.
option(ORVIK_SANITIZE "Build the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# libfdt for the host, including fdt_strerror for readable test failures.
add_library(host_fdt STATIC ${FDT_SOURCES} "${FDT_DIR}/fdt_strerror.c")
target_compile_options(host_fdt PRIVATE -w)

if(ORVIK_FUZZ)
  add_subdirectory(tests/fuzz)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Every folder under tests/host with a CMakeLists.txt is one group of tests.
  file(GLOB host_test_dirs LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tests/host/*")
  list(SORT host_test_dirs)
  foreach(dir ${host_test_dirs})
    if(EXISTS "${dir}/CMakeLists.txt")
      add_subdirectory("${dir}")
    endif()
  endforeach()
endif()
