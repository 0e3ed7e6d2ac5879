# Helpers that give every target of the project the same include root and warnings.
function(tovalu_target_defaults target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tovalu_library(NAME SOURCES... [DEPENDS libs...])
function(tovalu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tovalu_target_defaults(${name})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# Test programs compile their sources in batches of this many (0: one by one). The GoogleTest and
# standard headers are most of a test source's compile time; a batch reads them once. Sources of
# one batch share one translation unit: helpers in their anonymous namespaces need distinct names.
set(TOVALU_UNITY_TESTS 8 CACHE STRING "Test sources compiled together in one unit (0: one by one)")

# tovalu_test(NAME SOURCES... [DEPENDS libs...] [ENV VAR=value...]): a GoogleTest executable
# registered with CTest.
function(tovalu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tovalu_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_main test_support GTest::gmock)
  # A test program's own sources carry line tables only, not full debug information: that is a
  # quarter of their compile time, and a failing check still points at its file and line.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
    target_compile_options(${name} PRIVATE -g1)
  endif()
  # Nor do they need the full optimiser: the code under test is built optimised in its own
  # libraries, and -O1 compiles the test sources about a quarter faster than -O2.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(TOVALU_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVALU_UNITY_TESTS})
  endif()
  set(test_environment "TOVALU_TEST=1")
  if(ARG_ENV)
    list(APPEND test_environment ${ARG_ENV})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${test_environment}")
endfunction()

# tovalu_tool(NAME SOURCES... [DEPENDS libs...]): a developer program in build/bin.
function(tovalu_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tovalu_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
endfunction()

# tovalu_fuzz_target(NAME SOURCES... [DEPENDS libs...]): a fuzz target whose corpus (seeds, and
# found_N.bin for each input that once found a fault) is tests/data/fuzz/NAME. With TOVALU_FUZZ
# and clang it is the libFuzzer program NAME (see scripts/fuzz); otherwise NAME_replay runs it
# over its corpus (tools/fuzz_replay) as the test NAME.corpus.
function(tovalu_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(TOVALU_LIBFUZZER)
    tovalu_tool(${name} SOURCES ${ARG_SOURCES} DEPENDS ${ARG_DEPENDS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  set(driver ${PROJECT_SOURCE_DIR}/tools/fuzz_replay/fuzz_replay.cpp)
  tovalu_tool(${name}_replay SOURCES ${ARG_SOURCES} ${driver} DEPENDS ${ARG_DEPENDS})
  if(TOVALU_BUILD_TESTS)
    set(corpus ${PROJECT_SOURCE_DIR}/tests/data/fuzz/${name})
    add_test(NAME ${name}.corpus COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz ENVIRONMENT TOVALU_TEST=1)
  endif()
endfunction()

# tovalu_sources(VAR FOLDER...): the .cpp files of each folder (relative to the current source
# folder, "." for itself), folder by folder, in VAR.
function(tovalu_sources var)
  set(found "")
  foreach(folder ${ARGN})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND found ${folder_sources})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
