# The project document reader must take any file a user is given, and what the writer
# makes of a loaded project must read back as the same document. The project's sources,
# all its rooms, are built into the target so that libFuzzer sees their coverage.
vexa_glob_sources(project_fuzz_sources ${CMAKE_SOURCE_DIR}/project/model
    ${CMAKE_SOURCE_DIR}/project/library ${CMAKE_SOURCE_DIR}/project/dependencies
    ${CMAKE_SOURCE_DIR}/project)
vexa_add_fuzz(project_document_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ProjectDocumentFuzz.cpp ${project_fuzz_sources}
    LIBS vexa_core vexa_target vexa_driverif
    SEED_DIR ${CMAKE_SOURCE_DIR}/tests/project/data ${CMAKE_CURRENT_SOURCE_DIR}/seeds/project)
