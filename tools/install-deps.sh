#!/bin/sh
# Installs the Debian packages qelv needs (run as root), or prints the apt-get line to
# run when not root. Safe to run again.
#   tools/install-deps.sh build   what building the library and the command and
#                                 converting pictures need (tools/convert.sh)
#   tools/install-deps.sh [test]  everything: also the tests, the Debian package, the
#                                 Python package and the Windows builds (tools/test.sh)
set -e
set_name=${1:-test}

# Building and converting (libspng, libdeflate: the fast PNG path of the reentrant interface;
# libjpeg: its fast JPEG path; cpp-httplib: the command's tuning page, qelv serve; zlib: the
# PDF writer's compression; libtiff: the TIFF decoder's messages kept off standard error).
packages="cmake g++ make libfreeimage-dev libspng-dev libdeflate-dev libjpeg62-turbo-dev pkg-config libcpp-httplib-dev zlib1g-dev libtiff-dev"
case "$set_name" in
  build) ;;
  test)
    packages="$packages libgtest-dev libgmock-dev"
    # The mutation campaign and the picture fixtures' script.
    packages="$packages python3"
    # Rendering checks of the written SVG, EPS, PostScript and PDF files: rsvg-convert,
    # Ghostscript, pdftoppm, qpdf; node and npm for resvg (set up below; Debian's nodejs
    # and npm unless a node with its own npm is installed already).
    packages="$packages librsvg2-bin ghostscript poppler-utils qpdf"
    command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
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

# resvg for the seam test: the peers folder's npm install, in the folder the build's
# QELV_PEERS_DIR names (default /opt/qelv-peers). Needs the npm registry once.
setup_peers() {
  [ "$set_name" = test ] || return 0
  peers_source=$(cd "$(dirname "$0")/.." && pwd)/../shared/peers
  peers_target=${QELV_PEERS_DIR:-/opt/qelv-peers}
  [ -d "$peers_target/node_modules/@resvg/resvg-js" ] && return 0
  [ -d "$peers_source" ] || return 0
  mkdir -p "$peers_target" && cp -r "$peers_source"/. "$peers_target"/ &&
    (cd "$peers_target" && npm install --no-audit --no-fund) ||
    echo "install-deps: resvg not set up in $peers_target (the seam test skips it)" >&2
}

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  setup_peers
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "qelv needs these packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
setup_peers
