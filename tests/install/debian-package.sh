#!/bin/sh
# Builds the Debian packages with CPack (qelv, python3-qelv) and checks them as a user or
# an archive would: their file lists (dpkg -c), their control data (dpkg-deb -I: name,
# version, architecture, the Depends that dpkg-shlibdeps computed), that lintian reports
# no error, and that the manual page and the Python package inside work.
#   debian-package.sh BUILD_DIR SOURCE_DIR VERSION
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelv-deb.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
arch=$(dpkg --print-architecture)
deb=$scratch/qelv_${version}_$arch.deb
pydeb=$scratch/python3-qelv_${version}_all.deb

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >cpack.log 2>&1
check "cpack -G DEB: $(grep -iE 'error|warning' cpack.log | head -5)" [ $? -eq 0 ]
check "the package is named $(basename "$deb")" [ -f "$deb" ]
check "the Python package is named $(basename "$pydeb")" [ -f "$pydeb" ]

# Files: owner root, and each deliverable where Debian expects it.
dpkg -c "$deb" >files.txt 2>&1
check "dpkg -c lists the package" [ -s files.txt ]
check "every file is owned by root/root" sh -c "! awk '\$2 != \"root/root\"' files.txt | grep -q ."
has() { grep -qE "^[^ ]+ +root/root +[0-9]+ [0-9-]+ [0-9:]+ \\./usr/$1\$" files.txt; }
for entry in 'bin/qelv' 'lib/libqelv\.so\.1\.[0-9]+\.[0-9]+' 'lib/libqelv\.so\.1 -> libqelv\.so\.1\.[0-9.]+' \
    'lib/libqelv\.so -> libqelv\.so\.1' 'share/man/man1/qelv\.1\.gz' 'lib/pkgconfig/qelv\.pc' \
    'lib/cmake/qelv/qelvConfig\.cmake' 'lib/cmake/qelv/qelvTargets\.cmake' \
    'share/doc/qelv/copyright' 'share/doc/qelv/changelog\.gz'; do
  check "the package holds /usr/$entry" has "$entry"
done
for header in $(cd "$source/include" && find . -name '*.h' | sed 's|^\./||'); do
  check "the package holds /usr/include/$header" has "include/$header"
done

dpkg -c "$pydeb" >pyfiles.txt 2>&1
for module in __init__.py _library.py py.typed; do
  check "python3-qelv holds /usr/lib/python3/dist-packages/qelv/$module" \
    grep -qE " \./usr/lib/python3/dist-packages/qelv/$module\$" pyfiles.txt
done
check "python3-qelv holds no compiled or build files" sh -c "! grep -qE '__pycache__|\.pyc\$|_checkout' pyfiles.txt"
check "python3-qelv has its copyright file" grep -qE ' \./usr/share/doc/python3-qelv/copyright$' pyfiles.txt

# Control data.
dpkg-deb -I "$deb" >info.txt 2>&1
check "dpkg-deb -I reads the control data" [ $? -eq 0 ]
field() { dpkg-deb -f "$deb" "$1"; }
check "Package: qelv" [ "$(field Package)" = qelv ]
check "Version: $version" [ "$(field Version)" = "$version" ]
check "Architecture: $arch" [ "$(field Architecture)" = "$arch" ]
check "a Maintainer with an address" sh -c "dpkg-deb -f '$deb' Maintainer | grep -qE '<[^@ ]+@[^> ]+>'"
depends=$(field Depends)
# The libraries the binaries link, as dpkg-shlibdeps names them (versioned).
for library in libc6 libstdc++6 libfreeimage3; do
  pattern=$(printf '%s' "$library" | sed 's/+/\\+/g')
  check "Depends names $library (Depends: $depends)" sh -c "printf '%s\n' '$depends' | grep -qE '(^|, )$pattern \\(>= [^)]+\\)'"
done
check "the package does not depend on itself" sh -c "! printf '%s\n' '$depends' | grep -qE '(^|, )qelv( |,|\$)'"
check "control files: shlibs for libqelv.so.1 and the ldconfig trigger" \
  sh -c "grep -qE '^ +[0-9]+ bytes, +1 lines +shlibs' info.txt && grep -qE 'triggers' info.txt"
check "python3-qelv: Architecture all" [ "$(dpkg-deb -f "$pydeb" Architecture)" = all ]
check "python3-qelv depends on python3 and this very qelv" \
  [ "$(dpkg-deb -f "$pydeb" Depends)" = "python3, qelv (= $version)" ]
mkdir control
dpkg-deb -e "$deb" control
check "shlibs: libqelv 1 qelv (>= $version)" grep -qxF "libqelv 1 qelv (>= $version)" control/shlibs

# lintian: no errors (warnings are printed for the record).
lintian --fail-on error "$deb" "$pydeb" >lintian.txt 2>&1
rc=$?
sed 's/^/lintian: /' lintian.txt | grep -v 'running with root privileges'
check "lintian reports no errors" sh -c "[ $rc -eq 0 ] && ! grep -q '^E:' lintian.txt"

# The manual page inside the package renders.
dpkg-deb -x "$deb" root
LC_ALL=C man -l root/usr/share/man/man1/qelv.1.gz 2>&1 | col -bx >man.txt
check "the packaged manual page renders" grep -q '^NAME' man.txt

# The packaged Python package converts with the packaged library (Debian's python3; the
# library named through QELV_LIBRARY, as the files are not installed).
dpkg-deb -x "$pydeb" root
python=/usr/bin/python3
[ -x "$python" ] || python=python3
areas=$(cd root && PYTHONPATH=usr/lib/python3/dist-packages QELV_LIBRARY="$scratch/root/usr/lib/libqelv.so.1" \
  "$python" -c "import qelv; print(qelv.convert('$source/examples/logo.png').areas)" 2>&1)
check "the packaged Python package converts a picture ($areas)" [ "${areas:-0}" -gt 0 ] 2>/dev/null
finish
