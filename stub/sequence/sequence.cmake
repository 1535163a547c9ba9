set(STUB_SEQUENCE_SOURCES "${CMAKE_SOURCE_DIR}/stub/sequence/pe_entry.cpp")
