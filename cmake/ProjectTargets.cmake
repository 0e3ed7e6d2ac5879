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

# tovalu_test(NAME SOURCES... [DEPENDS libs...] [ENV VAR=value...]): a GoogleTest executable
# registered with CTest.
function(tovalu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tovalu_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support GTest::gmock GTest::gtest_main)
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
