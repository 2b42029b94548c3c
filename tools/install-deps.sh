#!/bin/sh
# Installs the Debian packages qelv needs (run as root), or prints the apt-get line to
# run when not root. Safe to run again.
#   tools/install-deps.sh build   what building the library and the command and
#                                 converting pictures need (tools/convert.sh)
#   tools/install-deps.sh [test]  everything: also the tests, the Debian package, the
#                                 Python package and the Windows builds (tools/test.sh)
set -e
set_name=${1:-test}

# Building and converting (libspng: the fast PNG path of the reentrant interface;
# cpp-httplib: the command's tuning page, qelv serve; libtiff: the TIFF decoder's
# messages kept off standard error).
packages="cmake g++ make libfreeimage-dev libspng-dev pkg-config libcpp-httplib-dev libtiff-dev"
case "$set_name" in
  build) ;;
  test)
    packages="$packages libgtest-dev libgmock-dev"
    # The mutation campaign and the picture fixtures' script.
    packages="$packages python3"
    # Rendering checks of the written SVG, EPS and PostScript files.
    packages="$packages librsvg2-bin ghostscript"
    # Fuzzing and sanitizer runtimes.
    packages="$packages clang libclang-rt-14-dev"
    # Locale sources: the export test builds a decimal-comma locale with localedef.
    packages="$packages locales"
    # The installed build and the Debian package (tests/install): a client built with
    # pkg-config, the manual page read with man, CPack's dpkg-shlibdeps and file, lintian.
    packages="$packages pkg-config man-db dpkg-dev file lintian"
    # The Python package (python/): a virtual environment over Debian's interpreter with
    # its numpy, PIL and pytest, pip and wheel to install the package into it.
    packages="$packages python3-venv python3-pip python3-setuptools python3-wheel python3-numpy python3-pil python3-pytest"
    # The tuning page in a real browser (tests/serve), and batches over Dask's scheduler
    # (python/qelv/batch.py and its test).
    packages="$packages chromium chromium-driver python3-selenium python3-distributed"
    # The ActiveX control (tools/test-control.sh): cross compiler, widl's IDL files, virtual
    # display and screenshots; wine itself needs the i386 architecture, which that script adds.
    packages="$packages g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 libwine-dev xvfb x11-apps imagemagick"
    ;;
  *) echo "usage: tools/install-deps.sh [build|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "qelv needs these packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
