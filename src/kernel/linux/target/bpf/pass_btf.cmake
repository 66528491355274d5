# Run at build time (cmake -P): writes HEADER with two byte arrays, the
# type information the BPF object needs from the build machine's kernel
# (bpftool gen min_core_btf, a few KB instead of the whole vmlinux BTF) and
# that kernel's identity (the bytes of NOTES, its build-id note among them).
# The loader hands libbpf the first only where the running kernel's notes
# are the second. Where bpftool cannot make it or NOTES cannot be read, both
# arrays are empty and the loader loads as without them; so too with NOTES
# empty. IDENTITY gets the embedded identity's bytes too (empty when none),
# for the tests.
# Needs: BPFTOOL VMLINUX OBJECT NOTES HEADER IDENTITY.

set(btf ${HEADER}.btf)
set(notes ${HEADER}.notes)
file(REMOVE ${btf} ${notes})
execute_process(
  COMMAND ${BPFTOOL} gen min_core_btf ${VMLINUX} ${btf} ${OBJECT}
  RESULT_VARIABLE btfResult OUTPUT_QUIET ERROR_QUIET)
# cat, not file(READ): an unreadable file is then a result, not an error.
# NOTES empty: no kernel to record.
set(notesResult 1)
if(NOT NOTES STREQUAL "")
  execute_process(
    COMMAND cat ${NOTES}
    OUTPUT_FILE ${notes}
    RESULT_VARIABLE notesResult ERROR_QUIET)
endif()

set(btfHex "")
set(notesHex "")
if(btfResult EQUAL 0 AND notesResult EQUAL 0 AND EXISTS ${btf})
  file(READ ${btf} btfHex HEX)
  file(READ ${notes} notesHex HEX)
  if(btfHex STREQUAL "" OR notesHex STREQUAL "")
    set(btfHex "")
    set(notesHex "")
  endif()
endif()
if(btfHex STREQUAL "")
  message(STATUS "The kernel pass loads without type information of its own "
                 "(bpftool gen min_core_btf or the kernel's notes '${NOTES}' not to be had)")
endif()

# portspace_c_bytes(VAR HEX): VAR gets the bytes of HEX as C initialisers,
# sixteen a line, and VAR_SIZE their number.
function(portspace_c_bytes var hex)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
  set(${var}_SIZE ${size} PARENT_SCOPE)
endfunction()
portspace_c_bytes(btfBytes "${btfHex}")
portspace_c_bytes(notesBytes "${notesHex}")

# One byte more than the size, so that neither array is ever of length 0.
file(WRITE ${HEADER}.new
"// Written at build time by pass_btf.cmake; do not edit.
#pragma once

#include <cstddef>

namespace linuxkernel {

// The type information the kernel pass needs, made from the build machine's
// kernel; kPassBtfSize 0 where none was made.
inline constexpr unsigned char kPassBtf[] = {
    ${btfBytes}0};
inline constexpr size_t kPassBtfSize = ${btfBytes_SIZE};

// The bytes of that kernel's /sys/kernel/notes; kPassBuildKernelSize 0 with
// kPassBtfSize.
inline constexpr unsigned char kPassBuildKernel[] = {
    ${notesBytes}0};
inline constexpr size_t kPassBuildKernelSize = ${notesBytes_SIZE};

} // namespace linuxkernel
")
file(RENAME ${HEADER}.new ${HEADER})
if(notesHex STREQUAL "")
  file(WRITE ${IDENTITY} "")
else()
  file(COPY_FILE ${notes} ${IDENTITY})
endif()
file(REMOVE ${btf} ${notes})
