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
