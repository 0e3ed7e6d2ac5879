# Shared libraries bound on first use (see deferred_library.h).
#
# tovalu_link_deferred(<target> <PUBLIC|PRIVATE> <imported pkg-config targets>...) gives the target
# each package's headers and compile options and, for each of the package's shared libraries,
# links stubs in its place: the loader then maps neither the library nor what it depends on until
# the program first calls into it. Where no stubs can be made (not x86-64 ELF, no nm or readelf,
# not a shared library) the library is linked as usual; -DTOVALU_DEFER_LIBRARIES=OFF does that
# always.
# Off by default in AddressSanitizer builds: LeakSanitizer reports what a library opened late
# (FFmpeg's libsrt-gnutls) allocates in its constructor as leaked, failing every run that plays.
if(TOVALU_SANITIZE STREQUAL "address")
  set(tovalu_defer_default OFF)
else()
  set(tovalu_defer_default ON)
endif()
option(TOVALU_DEFER_LIBRARIES "Bind the media libraries on first use instead of at start" ${tovalu_defer_default})

add_library(port_deferred STATIC ${CMAKE_CURRENT_LIST_DIR}/deferred_library.cpp)
tovalu_target_defaults(port_deferred)
target_link_libraries(port_deferred PUBLIC ${CMAKE_DL_LIBS})

set(TOVALU_DEFERRED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_stubs.cmake CACHE INTERNAL "Writes deferred stubs")

function(tovalu_deferred_supported out)
  set(${out} FALSE PARENT_SCOPE)
  if(TOVALU_DEFER_LIBRARIES AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_NM
     AND CMAKE_READELF AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# tovalu_deferred_stubs(<target> ID <C name> OPEN <what dlopen opens>
#                       (LIBRARY <file whose functions are taken> | NAMES <function>...) [DEPENDS ...])
# A static library of stubs, written at build time: one member for the functions, one for the
# data symbols (pulled in, and failing the link, only when something uses one).
function(tovalu_deferred_stubs target)
  cmake_parse_arguments(ARG "" "ID;OPEN;LIBRARY" "NAMES;DEPENDS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/deferred/${ARG_ID}_stubs.cpp)
  set(data_source ${CMAKE_BINARY_DIR}/deferred/${ARG_ID}_data.cpp)
  if(ARG_LIBRARY)
    set(input -DLIBRARY=${ARG_LIBRARY})
    set(depends ${ARG_LIBRARY})
  else()
    string(REPLACE ";" "\\;" names "${ARG_NAMES}")
    set(input "-DNAMES=${names}")
    set(depends "")
  endif()
  add_custom_command(OUTPUT ${source} ${data_source}
    COMMAND ${CMAKE_COMMAND} -DID=${ARG_ID} -DOPEN=${ARG_OPEN} -DOUTPUT=${source} -DDATA_OUTPUT=${data_source}
            -DNM=${CMAKE_NM} ${input} -P ${TOVALU_DEFERRED_SCRIPT}
    DEPENDS ${TOVALU_DEFERRED_SCRIPT} ${depends} ${ARG_DEPENDS}
    COMMENT "Writing the deferred stubs of ${ARG_OPEN}" VERBATIM)
  add_library(${target} STATIC ${source} ${data_source})
  tovalu_target_defaults(${target})
  target_link_libraries(${target} PUBLIC port_deferred)
endfunction()

# The stubs of one installed shared library (made once); their target goes to `out`, or nothing
# when the file is no shared library with a name to open it by.
function(_tovalu_system_stubs library out)
  set(${out} "" PARENT_SCOPE)
  if(NOT library MATCHES "\\.so(\\.[0-9.]+)?$" OR NOT EXISTS "${library}")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} -d "${library}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    return()
  endif()
  set(soname "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^lib|\\.so.*$" "" stem "${soname}")
  string(MAKE_C_IDENTIFIER "${stem}" id)
  set(target deferred_${id})
  if(NOT TARGET ${target})
    tovalu_deferred_stubs(${target} ID ${id} OPEN ${soname} LIBRARY ${library})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(tovalu_link_deferred target scope)
  tovalu_deferred_supported(supported)
  foreach(package IN LISTS ARGN)
    if(NOT supported)
      target_link_libraries(${target} ${scope} ${package})
      continue()
    endif()
    get_target_property(includes ${package} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      target_include_directories(${target} SYSTEM ${scope} ${includes})
    endif()
    get_target_property(options ${package} INTERFACE_COMPILE_OPTIONS)
    if(options)
      target_compile_options(${target} ${scope} ${options})
    endif()
    get_target_property(link_options ${package} INTERFACE_LINK_OPTIONS)
    if(link_options)
      target_link_options(${target} ${scope} ${link_options})
    endif()
    get_target_property(libraries ${package} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS libraries)
      _tovalu_system_stubs("${library}" stubs)
      if(stubs)
        target_link_libraries(${target} ${scope} ${stubs})
      else()
        target_link_libraries(${target} ${scope} ${library})
      endif()
    endforeach()
  endforeach()
endfunction()
