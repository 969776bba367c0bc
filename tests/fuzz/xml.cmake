# The XML document reader must take any file, and its writer must give a file that reads
# back as the same tree.
vexa_add_fuzz(xml_document_fuzz
    SOURCES
        ${CMAKE_SOURCE_DIR}/tests/fuzz/XmlDocumentFuzz.cpp
        ${CMAKE_SOURCE_DIR}/core/XmlDocument.cpp
    LIBS vexa_core_shared
    SEED_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/xml)
target_include_directories(xml_document_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
