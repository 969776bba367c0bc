# The template interpreter must end on any input text. Its sources are built into the
# target so that libFuzzer sees their coverage.
vexa_add_fuzz(dtl_fuzz
    SOURCES
        ${CMAKE_SOURCE_DIR}/tests/fuzz/DtlFuzz.cpp
        ${CMAKE_SOURCE_DIR}/transport/dtl/DtlInterpreter.cpp
        ${CMAKE_SOURCE_DIR}/transport/dtl/DtlScanner.cpp
        ${CMAKE_SOURCE_DIR}/transport/dtl/ResponseCoding.cpp
    SEED_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/dtl)
target_include_directories(dtl_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
