# QorTargets.cmake
# The helpers every folder builds its targets with.

include(CMakeParseArguments)

# Debian's fontconfig loses a few bytes while it parses the system configuration: the leak
# suppression of every test and fuzz entry that reaches fontconfig.
set(QOR_FONTCONFIG_LSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tests/fontconfig-lsan.supp")

# The engine's default text font in the build tree, laid out as installed (share/ beside lib/).
# Test and fuzz programs that link the engine's code without its library name it in the
# environment; the library itself never holds a path of the build tree.
set(QOR_BUILD_FONT_FILE "${PROJECT_BINARY_DIR}/share/qorRipEngine/fonts/HelveticaLight.ttf")
set(QOR_BUILD_FONT_ENVIRONMENT "QOR_RIPENGINE_FONT=${QOR_BUILD_FONT_FILE}")

# __FILE__ (log lines, assertions) names sources relative to the tree, so that no built library
# holds a path of the tree it was built in.
add_compile_options("-fmacro-prefix-map=${PROJECT_BINARY_DIR}/=" "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

# qor_static_library(<name> <source>...)
# Internal code linked into the shared deliverables: PIC, hidden symbols.
function(qor_static_library name)
    add_library(${name} STATIC ${ARGN})
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC qorCommon)
endfunction()

# qor_shared_library(<name> EXPORTS <pattern>... | MAP <file>
#                    SOURCES <source>... [LINK <library>...])
# A deliverable that exports only its plain-function interface. EXPORTS takes name prefixes
# ("qorRapp_"); a leading * is added so that C++ names carrying the prefix stay visible too.
function(qor_shared_library name)
    cmake_parse_arguments(arg "" "MAP" "EXPORTS;SOURCES;LINK" ${ARGN})
    if(NOT arg_MAP AND NOT arg_EXPORTS)
        message(FATAL_ERROR "qor_shared_library(${name}): give EXPORTS or MAP")
    endif()
    add_library(${name} SHARED ${arg_SOURCES})
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC qorCommon PRIVATE ${arg_LINK})

    set(map ${arg_MAP})
    if(NOT map)
        set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
        set(globals "")
        foreach(prefix IN LISTS arg_EXPORTS)
            string(APPEND globals " *${prefix}*;")
        endforeach()
        file(GENERATE OUTPUT ${map} CONTENT "{ global:${globals} local: *; };\n")
    endif()
    target_link_options(${name} PRIVATE
        -Wl,--version-script=${map}
        -Wl,--exclude-libs,ALL)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# Sources (from the top folder) that several test executables list and compile alike: each is
# compiled once, in an object library made where it is first listed, with that test's LINK
# libraries, include folders and definitions. A source joins only when every test that lists it
# compiles it to the same preprocessed text (compare `-E` of its commands in
# compile_commands.json); a per-test definition such as QOR_TEST_PROGRAM keeps it out.
set(QOR_SHARED_TEST_SOURCES
    qorRipEngine/interface/QorRELife.cpp
    qorRipEngine/interface/QorRERect.cpp
    qorRipEngine/interface/QorRESettings.cpp
    qorRipEngine/tests/ImageSourcesTestSupport.cpp
    qorRipEngine/tests/PageTestSupport.cpp
    qorRipEngine/tests/TransformTestSupport.cpp
    qorRipEngine/tests/doubles/RsrcReaderDouble.cpp)

# Splits the sources of test `name` into those it compiles itself (<own>) and the objects of
# shared sources (<objects>), making the object library of a shared source on first use.
function(_qor_test_sources name links own objects)
    set(own_sources "")
    set(shared_objects "")
    foreach(source IN LISTS ARGN)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
        if(NOT relative IN_LIST QOR_SHARED_TEST_SOURCES)
            list(APPEND own_sources "${source}")
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "${relative}" id)
        set(library qorTestObjects_${id})
        if(NOT TARGET ${library})
            add_library(${library} OBJECT "${path}")
            target_link_libraries(${library} PRIVATE ${links} GTest::gmock GTest::gtest)
            target_include_directories(${library} PRIVATE
                "$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>")
            target_compile_definitions(${library} PRIVATE
                "$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>")
            target_compile_options(${library} PRIVATE ${QOR_TEST_CODE_OPTIONS})
        endif()
        list(APPEND shared_objects "$<TARGET_OBJECTS:${library}>")
    endforeach()
    set(${own} "${own_sources}" PARENT_SCOPE)
    set(${objects} "${shared_objects}" PARENT_SCOPE)
endfunction()

# qor_test(<name> SOURCES <source>... [LINK <library>...] [ENVIRONMENT <VAR=value>...]
#          [SUITES_APART])
# A GoogleTest executable; CTest runs its test suites in processes of up to eight suites each, or
# each suite in a process of its own with SUITES_APART (suites that leave process-wide state
# another suite must not see).
set(QOR_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QorSuiteTests.cmake")

# A test executable compiles its own sources in batches of eight per translation unit: most of a
# test object's time goes to parsing the same headers (GoogleTest, the standard library, ours).
option(QOR_TEST_UNITY "Compile the sources of each test executable in batches (unity build)" ON)
# Tests whose sources cannot share a translation unit (file-local helpers or statics of one name,
# macros, using-directives that clash): each of their sources stays a translation unit of its own.
set(QOR_TEST_UNITY_OFF
    qorColor_tests qorColorFamilies_tests qorColorFilter_tests qormatch_probe_files_tests)

# Test code in a Debug build is compiled unoptimised whatever level the libraries get: under
# the sanitizers -O1 triples the compile time of a test object, and the tests' time goes to the
# libraries they call.
set(QOR_TEST_CODE_OPTIONS "$<$<CONFIG:Debug>:-O0>")

function(qor_test name)
    cmake_parse_arguments(arg "SUITES_APART" "" "SOURCES;LINK;ENVIRONMENT" ${ARGN})
    _qor_test_sources(${name} "${arg_LINK}" own_sources shared_objects ${arg_SOURCES})
    add_executable(${name} ${own_sources} ${shared_objects})
    target_compile_options(${name} PRIVATE ${QOR_TEST_CODE_OPTIONS})
    target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gmock GTest::gtest_main)
    if(QOR_TEST_UNITY AND NOT name IN_LIST QOR_TEST_UNITY_OFF)
        set_target_properties(${name} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
    endif()
    # Tests of assignment operators assign objects to themselves on purpose.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${name} PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:-Wno-self-assign-overloaded>")
    endif()
    if(NOT QOR_BUILD_TESTS)
        return()
    endif()
    # CTest entries of up to eight suites, listed when the tests run (the executable may change
    # after configuration): their tests share one process, which keeps start-up under the
    # sanitizers from dominating the run. The environment goes through env(1).
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    set(env_list ${QOR_BUILD_FONT_ENVIRONMENT} ${arg_ENVIRONMENT})
    string(REPLACE ";" "|" env_list "${env_list}")
    set(per_entry 8)
    if(arg_SUITES_APART)
        set(per_entry 1)
    endif()
    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [=[${ctest_file}]=] OR [=[$<TARGET_FILE:${name}>]=] IS_NEWER_THAN [=[${ctest_file}]=]
   OR [=[${QOR_SUITE_TESTS_SCRIPT}]=] IS_NEWER_THAN [=[${ctest_file}]=]
   OR [=[${include_file}]=] IS_NEWER_THAN [=[${ctest_file}]=])
    execute_process(COMMAND [=[${CMAKE_COMMAND}]=]
        [=[-DQOR_EXE=$<TARGET_FILE:${name}>]=] [=[-DQOR_NAME=${name}]=]
        [=[-DQOR_WORKDIR=${CMAKE_CURRENT_SOURCE_DIR}]=] [=[-DQOR_CTEST_FILE=${ctest_file}]=]
        [=[-DQOR_ENV=${env_list}]=] [=[-DQOR_PER_ENTRY=${per_entry}]=]
        -P [=[${QOR_SUITE_TESTS_SCRIPT}]=])
endif()
include([=[${ctest_file}]=])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# qor_benchmark(<name> SOURCES <source>... [LINK <library>...])
# A Google Benchmark executable; benchmarks are run by hand, never by CTest.
function(qor_benchmark name)
    cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
    if(NOT QOR_BUILD_BENCH)
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINK} benchmark::benchmark_main)
endfunction()

# qor_fuzzer(<name> SOURCES <source>... [LINK <library>...] [CORPUS <folder>]
#            [ENVIRONMENT <VAR=value>...])
# Under clang with QOR_LIBFUZZER and QOR_SANITIZE, a libFuzzer target. Otherwise the same entry
# point is linked to a replay driver that runs each file once. With CORPUS, CTest replays that
# folder (the inputs that once broke the parser) on every run; a libFuzzer target is also fuzzed
# for a few seconds over it, so that a program that no longer starts shows. Every entry runs with ENVIRONMENT and
# the fontconfig leak suppression. With TEMP_FILES the replay runs with a new folder as TMPDIR,
# and fails when the target leaves anything there.

function(qor_fuzzer name)
    cmake_parse_arguments(arg "TEMP_FILES" "CORPUS" "SOURCES;LINK;ENVIRONMENT" ${ARGN})
    if(NOT QOR_BUILD_FUZZ)
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    set(libfuzzer OFF)
    if(QOR_USE_LIBFUZZER)
        set(libfuzzer ON)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        # For libFuzzer the driver puts the C++ library on the link line before the sanitizer
        # runtime, and a shared ASan runtime must be the program's first needed library: the
        # C++ library goes after everything else instead.
        target_link_options(${name} PRIVATE -fsanitize=fuzzer -nostdlib++)
        set(cxx_library "")
        foreach(library IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
            if(library MATCHES "^(stdc\\+\\+|c\\+\\+)$")
                set(cxx_library ${library})
                break()
            endif()
        endforeach()
        if(NOT cxx_library)
            message(FATAL_ERROR "qor_fuzzer(${name}): no C++ library among "
                                "${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES}")
        endif()
        target_link_libraries(${name} PRIVATE ${cxx_library})
        set(replay -runs=0)
    else()
        # The replay driver includes nothing of ours: one object serves every target.
        if(NOT TARGET qorFuzzReplayMain)
            add_library(qorFuzzReplayMain OBJECT ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
        endif()
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:qorFuzzReplayMain>)
        set(replay "")
    endif()
    if(NOT QOR_BUILD_TESTS)
        return()
    endif()
    set(environment "LSAN_OPTIONS=suppressions=${QOR_FONTCONFIG_LSAN_SUPPRESSIONS}"
        ${QOR_BUILD_FONT_ENVIRONMENT} ${arg_ENVIRONMENT})
    if(arg_CORPUS AND arg_TEMP_FILES)
        add_test(NAME ${name}.replay
                 COMMAND sh -c [=[t=$(mktemp -d) || exit 1; TMPDIR="$t" "$@"; r=$?
                                 if ! rmdir "$t"; then ls -AR "$t"; rm -rf "$t"; exit 1; fi
                                 exit $r]=]
                         sh $<TARGET_FILE:${name}> ${replay} ${arg_CORPUS})
        set_tests_properties(${name}.replay PROPERTIES ENVIRONMENT "${environment}")
    elseif(arg_CORPUS)
        add_test(NAME ${name}.replay COMMAND ${name} ${replay} ${arg_CORPUS})
        set_tests_properties(${name}.replay PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(libfuzzer)
        # New inputs go to a folder of the build, never into the corpus of the sources.
        set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}.found)
        add_test(NAME ${name}.fuzz
                 COMMAND ${name} -max_total_time=3 -runs=100000 -timeout=60
                         -create_missing_dirs=1
                         -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}.artifacts/
                         ${found} ${arg_CORPUS})
        set_tests_properties(${name}.fuzz PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300)
    endif()
endfunction()
