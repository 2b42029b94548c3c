# Cross build of the 32-bit Windows deliverables with Debian's mingw-w64 (i686, posix threads).
#   tools/test-windows.sh --build-only   (builds GoogleTest for Windows, then cmake --preset win32)
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DQELV_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QELV_MINGW_TRIPLET i686-w64-mingw32)
# The posix flavour of the compilers: std::thread and friends over winpthread.
set(CMAKE_C_COMPILER ${QELV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QELV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QELV_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${QELV_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")
set(CMAKE_DLLTOOL ${QELV_MINGW_TRIPLET}-dlltool CACHE FILEPATH "Import library tool")
set(CMAKE_OBJDUMP ${QELV_MINGW_TRIPLET}-objdump CACHE FILEPATH "Object dumper")

# Headers and libraries come from the mingw sysroot (and from prefixes given in
# CMAKE_PREFIX_PATH, such as a GoogleTest built with this toolchain); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QELV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# SSE2 arithmetic for float and double instead of the x87 unit, and no fused
# multiply-add, so rounded results are the same as on 64-bit Linux. Also set here so
# that third-party code built with this toolchain (GoogleTest) agrees.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
# Programs and DLLs carry the GCC and C++ runtimes and winpthread inside them, so they
# need only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Test programs run under wine (see tests/windows/wine-launcher.sh).
get_filename_component(QELV_TOOLCHAIN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(QELV_TEST_LAUNCHER "${QELV_TOOLCHAIN_ROOT}/tests/windows/wine-launcher.sh" CACHE FILEPATH
  "Runs a cross-built test program")
