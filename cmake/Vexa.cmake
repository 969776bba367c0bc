# Shared build helpers.

find_package(GTest REQUIRED)
include(GoogleTest)

# vexa_glob_sources(<var> <dir>...) collects the .cpp files of the given folders.
function(vexa_glob_sources var)
    set(files)
    foreach(dir ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND files ${found})
    endforeach()
    set(${var} ${files} PARENT_SCOPE)
endfunction()

# ThreadSanitizer. The tsan test preset (and scripts/test) gives every test the options
# VEXA_TSAN_OPTIONS and the project-wide suppressions of tests/tsan.supp. Tests that show Qt
# windows take VEXA_TSAN_QT_PAINTING_ENV instead, which replaces that whole variable: the same
# options with one file holding the project-wide lines and those of tests/tsan-qt-pool.supp (the
# sanitizer reads one file); their programs link tests/support/QtPaintPool.cpp.
if(VEXA_TSAN)
    set(VEXA_TSAN_OPTIONS "halt_on_error=1 second_deadlock_stack=1")
    set(VEXA_TSAN_SUPP ${PROJECT_SOURCE_DIR}/tests/tsan.supp)
    set(pool_supp ${PROJECT_SOURCE_DIR}/tests/tsan-qt-pool.supp)
    set(VEXA_TSAN_QT_PAINTING_SUPP ${CMAKE_BINARY_DIR}/tests/tsan-qt-painting.supp)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${VEXA_TSAN_SUPP} ${pool_supp})
    file(READ ${VEXA_TSAN_SUPP} project_lines)
    file(READ ${pool_supp} pool_lines)
    file(WRITE ${VEXA_TSAN_QT_PAINTING_SUPP} "${project_lines}\n${pool_lines}")
    set(VEXA_TSAN_QT_PAINTING_ENV
        "TSAN_OPTIONS=${VEXA_TSAN_OPTIONS} suppressions=${VEXA_TSAN_QT_PAINTING_SUPP}")
endif()

# vexa_tsan_qt_painting(<target>): in the ThreadSanitizer build, the program keeps Qt's thread
# pool, which Qt's raster engine paints on, at one thread (see tests/tsan-qt-pool.supp).
function(vexa_tsan_qt_painting target)
    if(VEXA_TSAN)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/QtPaintPool.cpp)
        target_link_libraries(${target} PRIVATE Qt6::Core)
    endif()
endfunction()

# vexa_add_gtest(<name> LABEL <label> SOURCES ... LIBS ... [QT_PAINTING <gtest filter>])
# One GoogleTest executable; each test case becomes one CTest test with the label. The tests
# that QT_PAINTING names show Qt windows and run under the painting suppressions in the
# ThreadSanitizer build.
function(vexa_add_gtest name)
    cmake_parse_arguments(T "" "LABEL;QT_PAINTING" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        VEXA_TEST_STAGE_DIR="${VEXA_STAGE_DIR}" VEXA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT VEXA_TSAN OR NOT T_QT_PAINTING)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS ${T_LABEL}
            TEST_PREFIX "${name}.")
        return()
    endif()
    vexa_tsan_qt_painting(${name})
    if(NOT T_QT_PAINTING STREQUAL "*")
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            TEST_FILTER "-${T_QT_PAINTING}"
            PROPERTIES LABELS ${T_LABEL}
            TEST_PREFIX "${name}.")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        TEST_FILTER "${T_QT_PAINTING}"
        PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${VEXA_TSAN_QT_PAINTING_ENV}"
        TEST_PREFIX "${name}.")
endfunction()

# vexa_add_fuzz(<name> SOURCES ... LIBS ... [SEED_DIR dir...] [RUNS n])
# A libFuzzer target and a short seeded run of it as a test with the label "fuzz".
function(vexa_add_fuzz name)
    cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS;SEED_DIR" ${ARGN})
    if(NOT F_RUNS)
        set(F_RUNS 20000)
    endif()
    add_executable(${name} ${F_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # The corpus starts empty each run, so a run depends on the seed and the seed files alone.
    set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}_corpus)
    set(args "-seed=1 -runs=${F_RUNS} -max_total_time=60 -rss_limit_mb=2048")
    set(seeds)
    foreach(dir ${F_SEED_DIR})
        string(APPEND seeds " '${dir}'")
    endforeach()
    add_test(NAME ${name}.run
        COMMAND sh -c "rm -rf '${corpus}' && mkdir -p '${corpus}' && '$<TARGET_FILE:${name}>' ${args} '${corpus}'${seeds}")
    set_tests_properties(${name}.run PROPERTIES LABELS fuzz)
endfunction()

# Copies the authored installation files next to the staged program.
function(vexa_stage_install_tree)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/install ${CMAKE_SOURCE_DIR}/install/*)
    set(outputs)
    foreach(f ${files})
        add_custom_command(OUTPUT ${VEXA_STAGE_DIR}/${f}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/install/${f} ${VEXA_STAGE_DIR}/${f}
            DEPENDS ${CMAKE_SOURCE_DIR}/install/${f})
        list(APPEND outputs ${VEXA_STAGE_DIR}/${f})
    endforeach()
    add_custom_target(stage_install ALL DEPENDS ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory
            ${VEXA_STAGE_DIR}/bin ${VEXA_STAGE_DIR}/config ${VEXA_STAGE_DIR}/include
            ${VEXA_STAGE_DIR}/lib ${VEXA_STAGE_DIR}/src ${VEXA_STAGE_DIR}/targets
            ${VEXA_STAGE_DIR}/bin/convert ${VEXA_STAGE_DIR}/logs ${VEXA_STAGE_DIR}/LogFiles)
endfunction()

# cmake --install gives the staged tree: the program, the libraries it loads, the simulator,
# the authored installation files and the empty folders the program writes into.
function(vexa_install_tree)
    set(programs)
    foreach(t VexaFlash kJ4EID TapdrvUsb TapdrvSP TapdrvSock vexa-sim)
        if(TARGET ${t})
            list(APPEND programs ${t})
        endif()
    endforeach()
    install(TARGETS ${programs} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/install/ DESTINATION . USE_SOURCE_PERMISSIONS)
    foreach(folder bin/convert include lib src targets logs LogFiles)
        install(DIRECTORY DESTINATION ${folder})
    endforeach()
endfunction()
