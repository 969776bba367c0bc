# The reader's source is compiled into the target so that libFuzzer's coverage and the
# sanitizers see inside it.
vexa_add_fuzz(hex_reader_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hex_reader_fuzz.cpp ${PROJECT_SOURCE_DIR}/core/HexFileReader.cpp
    LIBS vexa_core_shared
    SEED_DIR ${CMAKE_CURRENT_SOURCE_DIR}/seeds/hex)
