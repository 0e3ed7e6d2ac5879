# cmake -DID=<C name> -DOPEN=<what dlopen opens> -DOUTPUT=<functions.cpp> -DDATA_OUTPUT=<data.cpp> -DNM=<nm>
#       (-DLIBRARY=<shared library to take the functions from> | -DNAMES=<a;b;c>) -P write_stubs.cmake
#
# Writes the stubs of one deferred library (see deferred_library.h): a descriptor, one slot per
# function, and per function a stub that jumps through its slot, or binds it first. The library's
# data symbols go to a second file whose symbols, once something uses one, fail the link naming it.
set(DATA_NAMES "")
if(LIBRARY)
  execute_process(COMMAND ${NM} -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the functions of ${LIBRARY}")
  endif()
  # Default versions and C names that start with a letter; functions are text, weak or indirect.
  string(REPLACE "\n" ";" lines "${symbols}")
  set(NAMES "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([A-Za-z][A-Za-z0-9_]*)(@@[A-Za-z0-9_.]+)?$")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(type MATCHES "^[TWi]$")
        list(APPEND NAMES "${name}")
      elseif(type MATCHES "^[DBRVGSu]$")
        list(APPEND DATA_NAMES "${name}")
      endif()
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES NAMES)
list(SORT NAMES)
list(LENGTH NAMES count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions to defer for ${OPEN}")
endif()

set(slots tovalu_deferred_${ID}_slots)
set(descriptor tovalu_deferred_${ID}_library)
set(bind tovalu_deferred_${ID}_bind)
set(name_list "")
set(stubs "")
set(index 0)
foreach(name IN LISTS NAMES)
  math(EXPR offset "${index} * 8")
  string(APPEND name_list "    \"${name}\",\n")
  string(APPEND stubs
    "    .globl ${name}\n    .type ${name}, @function\n    .p2align 4\n${name}:\n    .cfi_startproc\n"
    "    movq ${slots}+${offset}(%rip), %r11\n    testq %r11, %r11\n    jz 1f\n    jmpq *%r11\n"
    "1:  pushq $${index}\n    .cfi_adjust_cfa_offset 8\n    jmp ${bind}\n    .cfi_endproc\n"
    "    .size ${name}, .-${name}\n")
  math(EXPR index "${index} + 1")
endforeach()

# The library's own entry to the shared binding path (port/deferred/deferred_library.cpp), which
# keeps every argument and jumps to the function once bound.
string(APPEND stubs "
    .p2align 4
${bind}:
    .cfi_startproc
    .cfi_def_cfa_offset 16
    leaq ${descriptor}(%rip), %r11
    pushq %r11
    .cfi_adjust_cfa_offset 8
    jmp tovalu_deferred_resolve
    .cfi_endproc
    .size ${bind}, .-${bind}
")

set(content
"// Written by port/deferred/write_stubs.cmake for ${OPEN}.
#include \"port/deferred/deferred_library.h\"

namespace {

constexpr const char* kNames[${count}] = {
${name_list}};

}  // namespace

extern \"C\" {
__attribute__((visibility(\"hidden\"))) std::atomic<void*> ${slots}[${count}];
__attribute__((visibility(\"hidden\"))) constinit port::deferred::Library ${descriptor}{
    \"${OPEN}\", kNames, ${slots}, ${count}};
}

// Listed for ListedLibraries: the player opens every deferred library it links early.
TOVALU_DEFERRED_LISTED port::deferred::Library* const ${descriptor}_listed = &${descriptor};

asm(R\"(
    .pushsection .text
${stubs}    .popsection
)\");
")

# Each data symbol of the library is defined here holding the address of a symbol nothing
# defines, whose name says why: a program that uses one pulls this file in and does not link.
string(MAKE_C_IDENTIFIER "${OPEN}" open_id)
set(data "")
foreach(name IN LISTS DATA_NAMES)
  string(APPEND data
    "    .globl ${name}\n    .type ${name}, @object\n    .p2align 3\n${name}:\n"
    "    .quad ${name}__is_data_of_a_library_bound_on_first_use__${open_id}\n    .size ${name}, 8\n")
endforeach()
set(data_content "// Written by port/deferred/write_stubs.cmake for ${OPEN}: its data symbols, unusable.\n")
if(data)
  string(APPEND data_content "asm(R\"(\n    .pushsection .data\n${data}    .popsection\n)\");\n")
endif()

file(WRITE "${OUTPUT}" "${content}")
file(WRITE "${DATA_OUTPUT}" "${data_content}")
