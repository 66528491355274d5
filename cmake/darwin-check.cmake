# Cross-configuration of portspace for Darwin on a machine without a Mac, to
# prove what can be proven of the Darwin build here: Zig's toolchain (clang
# with Apple's macOS SDK headers and libSystem's export list, installed from
# tools/darwin-sdk by scripts/darwin-check) compiles every source of the
# Darwin targets for macOS 13 and links them to Mach-O images. A Linux-only
# header or call outside src/kernel/linux, or a printf conversion that does
# not fit a Darwin type, fails the build.
#
#   cmake -S . -B build-darwin-arm64 --toolchain cmake/darwin-check.cmake \
#         -DPORTSPACE_DARWIN_ARCH=arm64 -DPORTSPACE_ZIG=/path/to/zig
#
# (or x86_64; scripts/darwin-check installs the toolchain and runs both.)
set(CMAKE_SYSTEM_NAME Darwin)
# macOS 13's kernel.
set(CMAKE_SYSTEM_VERSION 22.0)
# CMake's probe of the compiler's ABI passes -Wl,-v, which Zig refuses, so it
# cannot learn the pointer size; both targets are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)
if(NOT PORTSPACE_DARWIN_ARCH)
  set(PORTSPACE_DARWIN_ARCH arm64)
endif()
if(NOT PORTSPACE_DARWIN_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "PORTSPACE_DARWIN_ARCH is arm64 or x86_64, not ${PORTSPACE_DARWIN_ARCH}")
endif()
if(NOT PORTSPACE_ZIG OR NOT EXISTS "${PORTSPACE_ZIG}")
  message(FATAL_ERROR "PORTSPACE_ZIG names Zig's executable (scripts/darwin-check installs it)")
endif()
# try_compile projects read this file again and need the same target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTSPACE_DARWIN_ARCH PORTSPACE_ZIG)
set(CMAKE_SYSTEM_PROCESSOR ${PORTSPACE_DARWIN_ARCH})

if(PORTSPACE_DARWIN_ARCH STREQUAL "arm64")
  set(zig_target aarch64-macos.13.0)
else()
  set(zig_target x86_64-macos.13.0)
endif()
set(CMAKE_C_COMPILER ${PORTSPACE_ZIG} cc)
set(CMAKE_CXX_COMPILER ${PORTSPACE_ZIG} c++)
# Archives of Mach-O objects need LLVM's archiver; the host's does not know them.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 HINTS /usr/lib/llvm-14/bin REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 HINTS /usr/lib/llvm-14/bin REQUIRED)

# Zig picks the SDK's headers for this target (libc, mach/, sys/ and its
# libc++) and links against libSystem's export list; nothing of the host's C
# or C++ library comes in.
set(CMAKE_C_FLAGS_INIT "-target ${zig_target} -Wformat=2")
set(CMAKE_CXX_FLAGS_INIT "-target ${zig_target} -Wformat=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-target ${zig_target}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-target ${zig_target}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-target ${zig_target}")

# Nothing built here runs on this machine: GoogleTest lists its cases when
# ctest runs on a Mac, not after the link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Packages (GoogleTest) come from the Darwin prefix the check names, never
# from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
