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
