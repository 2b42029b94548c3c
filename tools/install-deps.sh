#!/bin/sh
# Installs the Debian packages that building and testing qelv need (run as root), or
# prints the apt-get line to run when not root. Safe to run again.
set -e
packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libfreeimage-dev"
# The PDF writer's compression; the fast PNG path of the reentrant interface.
packages="$packages zlib1g-dev libspng-dev"
# Rendering checks of the written SVG, EPS, PostScript and PDF files (tests only):
# rsvg-convert, Ghostscript, pdftoppm, qpdf; node and npm for resvg (set up below),
# numpy and PIL for the peers' measure.py.
packages="$packages librsvg2-bin ghostscript poppler-utils qpdf python3-numpy python3-pil"
# Debian's nodejs and npm, unless a node with its own npm is installed already.
command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
# Fuzzing and sanitizer runtimes.
packages="$packages clang libclang-rt-14-dev"
# Locale sources: the export test builds a decimal-comma locale with localedef.
packages="$packages locales"
# The ActiveX control (tools/test-control.sh): cross compiler, widl's IDL files, virtual
# display and screenshots; wine itself needs the i386 architecture, which that script adds.
packages="$packages g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 libwine-dev xvfb x11-apps imagemagick"

# resvg for the seam test: the peers folder's npm install, in the folder the build's
# QELV_PEERS_DIR names (default /opt/qelv-peers). Needs the npm registry once.
setup_peers() {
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
