#!/bin/sh
# Installs the build into a scratch prefix (cmake --install), then uses it as a user
# would: the library's SONAME and version, every public header, a C client built once
# with pkg-config and once with find_package(qelv), the installed command and its
# manual page. Both clients (each through qelv.h and qelv/converter.h) and the command
# must write the same SVG.
#   installed-client.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelv-install.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
prefix=$scratch/prefix
picture=$source/examples/logo.png

cmake --install "$build" --prefix "$prefix" >install.log 2>&1
check "cmake --install into $prefix: $(tail -3 install.log)" [ $? -eq 0 ]
lib=$(find "$prefix" -name 'libqelv.so.*.*' -type f | head -1)
check "the library file is installed with its full version" [ -n "$lib" ]
libdir=$(dirname "${lib:-/nonexistent/x}")
soname=$(readelf -d "$lib" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
check "SONAME libqelv.so.1 (found: $soname)" [ "$soname" = libqelv.so.1 ]
check "libqelv.so.1 links to the versioned file" [ "$(readlink "$libdir/libqelv.so.1")" = "$(basename "$lib")" ]
check "libqelv.so (for linking) links to libqelv.so.1" [ "$(readlink "$libdir/libqelv.so")" = libqelv.so.1 ]
check "qelv-decode (the untrusted decoders' child) beside the library" [ -x "$libdir/qelv-decode" ]
check "qelv-serve (what qelv serve runs) beside the library" [ -x "$libdir/qelv-serve" ]

# Every header of include/ is installed and compiles on its own as C.
for header in $(cd "$source/include" && find . -name '*.h' | sed 's|^\./||'); do
  check "header $header installed" cmp -s "$source/include/$header" "$prefix/include/$header"
  printf '#include "%s"\nint main(void) { return 0; }\n' "$header" >header.c
  check "header $header compiles alone as C" cc -std=c99 -Wall -Wextra -Werror -I"$prefix/include" -c header.c -o header.o
done

# pkg-config, seeing only the scratch prefix.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
check "pkg-config finds qelv $(pkg-config --modversion qelv 2>&1)" pkg-config --exists qelv
check "pkg-config's prefix is the scratch prefix" [ "$(pkg-config --variable=prefix qelv)" = "$prefix" ]
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -Wall -Wextra -Werror -o client-pc "$source/tests/install/client/client.c" \
  $(pkg-config --cflags --libs qelv) -Wl,-rpath,"$(pkg-config --variable=libdir qelv)" >pc.log 2>&1
check "client built with pkg-config: $(cat pc.log)" [ $? -eq 0 ]

# find_package(qelv), from an empty project folder of its own.
cmake -S "$source/tests/install/client" -B client-cmake -DCMAKE_PREFIX_PATH="$prefix" >cmake.log 2>&1 &&
  cmake --build client-cmake >>cmake.log 2>&1
check "client built with find_package(qelv): $(grep -iE 'error|warn' cmake.log | head -5)" [ $? -eq 0 ]
check "find_package used the scratch prefix" grep -qx "qelv_DIR:PATH=$libdir/cmake/qelv" client-cmake/CMakeCache.txt

for client in client-pc client-cmake/client; do
  check "$client loads the installed library" sh -c "ldd '$client' | grep -qF '$libdir/libqelv.so.1'"
  mkdir -p "run-$(basename "$client")"
  areas=$(cd "run-$(basename "$client")" && "$scratch/$client" "$picture" out.svg)
  check "$client converted $(basename "$picture") ($areas areas)" [ "${areas:-0}" -gt 0 ]
done

# The installed command (no run path: the library comes from LD_LIBRARY_PATH) and its page.
mkdir -p run-command
# --classic: the command's default files are sealed, the library's default bytes classic.
(cd run-command && LD_LIBRARY_PATH=$libdir "$prefix/bin/qelv" --classic -q "$picture" -o out.svg)
check "the installed qelv converts the picture" [ -s run-command/out.svg ]
# `qelv serve` becomes the qelv-serve beside the library: its usage text comes back.
LD_LIBRARY_PATH=$libdir "$prefix/bin/qelv" serve --help >serve-help.txt 2>&1
check "the installed qelv serve starts qelv-serve (its usage)" grep -q 'usage: qelv serve' serve-help.txt
check "both clients wrote the command's SVG through both interfaces" \
  sh -c 'for f in run-client-pc/out.svg run-client/out.svg run-client-pc/out.svg.reentrant run-client/out.svg.reentrant; do
           cmp "$f" run-command/out.svg || exit 1; done'
LC_ALL=C man -l "$prefix/share/man/man1/qelv.1.gz" 2>&1 | col -bx >man.txt
check "man -l shows the installed page" grep -q '^NAME' man.txt
finish
