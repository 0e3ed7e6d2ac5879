# TOVALU_SANITIZE: empty, "address" (ASan + UBSan) or "thread" (TSan).
set(TOVALU_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(TOVALU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOVALU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOVALU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOVALU_SANITIZE must be empty, address or thread")
endif()

# Programs that run Qt add these sources: in sanitizer builds, the reports that come from inside
# Qt and fontconfig are left out (see the file).
set(TOVALU_QT_SANITIZER_SOURCES "")
if(NOT TOVALU_SANITIZE STREQUAL "")
  set(TOVALU_QT_SANITIZER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_sanitizer_options.cpp)
endif()

# TOVALU_FUZZ (clang only): the fuzz targets in tools/ build as libFuzzer programs (scripts/fuzz
# runs them); otherwise each builds as NAME_replay, which replays its corpus as a test (see
# tovalu_fuzz_target). The whole build gets libFuzzer's coverage, so a target sees the code of the
# layers it links without naming their files.
option(TOVALU_FUZZ "Build the fuzz targets for libFuzzer (clang only)" OFF)
set(TOVALU_LIBFUZZER OFF)
if(TOVALU_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "TOVALU_FUZZ needs clang: the fuzz targets build as replay programs only")
elseif(TOVALU_FUZZ)
  set(TOVALU_LIBFUZZER ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The other programs need the coverage hooks too: libFuzzer's runtime without its main, last on
  # the link line, so that a sanitizer's runtime or a fuzz target's libFuzzer comes first.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER}
                          --print-file-name=libclang_rt.fuzzer_no_main-${CMAKE_SYSTEM_PROCESSOR}.a
                  OUTPUT_VARIABLE tovalu_fuzzer_no_main OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${tovalu_fuzzer_no_main}")
    message(FATAL_ERROR "TOVALU_FUZZ: clang's libFuzzer runtime is missing (Debian: libclang-rt-dev)")
  endif()
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " ${tovalu_fuzzer_no_main}")
  string(APPEND CMAKE_C_STANDARD_LIBRARIES " ${tovalu_fuzzer_no_main}")
endif()
