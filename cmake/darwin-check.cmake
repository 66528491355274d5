# Cross-configuration of portspace for Darwin on a machine without Apple's
# SDK, to prove what can be proven of the Darwin build here: clang compiles
# the tool's sources for an Apple target against the project's stand-in
# headers in cmake/darwin-stand-in (kernel/: the Mach and BSD kernel
# interfaces; libc/: the C and C++ library) and nothing else, and lld links
# them against a stand-in of libSystem's exports (darwin-stand-in/lib). A
# Linux-only header or call outside src/kernel/linux, or a printf conversion
# that does not fit a Darwin type, fails the build.
#
#   cmake -S . -B build-darwin-arm64 --toolchain cmake/darwin-check.cmake \
#         -DPORTSPACE_DARWIN_ARCH=arm64        (or x86_64; scripts/darwin-check runs both)
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT PORTSPACE_DARWIN_ARCH)
  set(PORTSPACE_DARWIN_ARCH arm64)
endif()
if(NOT PORTSPACE_DARWIN_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "PORTSPACE_DARWIN_ARCH is arm64 or x86_64, not ${PORTSPACE_DARWIN_ARCH}")
endif()
# try_compile projects read this file again and need the same target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTSPACE_DARWIN_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${PORTSPACE_DARWIN_ARCH})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${PORTSPACE_DARWIN_ARCH}-apple-macos13)
set(CMAKE_CXX_COMPILER_TARGET ${PORTSPACE_DARWIN_ARCH}-apple-macos13)
# Archives of Mach-O objects need LLVM's archiver; the host's does not know them.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 HINTS /usr/lib/llvm-14/bin REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 HINTS /usr/lib/llvm-14/bin REQUIRED)

# Only the compiler's own headers (stddef.h, stdint.h, stdarg.h) and the
# stand-in: no host C library, no host C++ library.
set(stand_in ${CMAKE_CURRENT_LIST_DIR}/darwin-stand-in)
set(stand_in_include "-isystem ${stand_in}/kernel -isystem ${stand_in}/libc")
set(CMAKE_C_FLAGS_INIT "-nostdlibinc ${stand_in_include} -Wformat=2")
set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc -nostdinc++ ${stand_in_include} -Wformat=2")

# lld's Mach-O linker, which needs -platform_version: clang passes it only
# to an ld64 it is told is version 520 or later. libSystem is the stand-in,
# and no C++ library is linked: the tool uses none, and a use that crept in
# shows up as an undefined symbol.
find_program(PORTSPACE_LD64_LLD NAMES ld64.lld ld64.lld-14 HINTS /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "--ld-path=${PORTSPACE_LD64_LLD} -mlinker-version=700 -nostdlib++ -L${stand_in}/lib -Qunused-arguments")
