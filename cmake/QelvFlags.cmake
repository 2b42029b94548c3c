# qelv_flags: the interface target every target of the tree links (warnings,
# reproducible floating point, sanitizers). Included by the whole tree and by the
# control's standalone build.
include_guard(GLOBAL)

option(QELV_WERROR "Treat warnings as errors" OFF)
option(QELV_SANITIZE "Build with the address and undefined-behaviour sanitizers" OFF)
option(QELV_TSAN "Build with the thread sanitizer (stress tests of the polling thread)" OFF)

add_library(qelv_flags INTERFACE)
target_compile_options(qelv_flags INTERFACE
  -Wall -Wextra -ffp-contract=off
  $<$<BOOL:${QELV_WERROR}>:-Werror>)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # SSE2 arithmetic, so float and double results match the 64-bit Linux build.
  target_compile_options(qelv_flags INTERFACE -msse2 -mfpmath=sse)
endif()
if(QELV_SANITIZE)
  target_compile_options(qelv_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qelv_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QELV_TSAN)
  target_compile_options(qelv_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qelv_flags INTERFACE -fsanitize=thread)
endif()

# qelv_static_runtime: links the C++ runtime into the target instead of loading it, for
# libqelv and the qelv command on Linux. A process that loads libstdc++ binds some
# 1 700 of its symbols before main (1.6 million instructions, about 0.6 ms of every
# `qelv` run on the build machine, a third of `qelv --version`). libqelv exports only its
# C functions (interface/exports.ver), so its copy stays private to it, beside the
# command's own and any libstdc++ a client or a decoder library loads. Not with the
# sanitizers, whose runtimes take over the allocator below the C++ runtime.
# Off by default: a linked-in runtime no longer gets the system's security updates of
# libstdc++ until qelv is rebuilt, which distributions do not accept; builds for one
# machine (benchmarks, a server's own build) may turn it on.
option(QELV_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into libqelv and the qelv command (Linux)" OFF)
add_library(qelv_static_runtime INTERFACE)
if(QELV_STATIC_CXX_RUNTIME AND NOT WIN32 AND NOT QELV_SANITIZE AND NOT QELV_TSAN)
  target_link_options(qelv_static_runtime INTERFACE -static-libstdc++ -static-libgcc)
endif()
