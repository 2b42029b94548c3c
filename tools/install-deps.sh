#!/bin/sh
# Installs the Debian packages that building and testing qelv need (run as root), or
# prints the apt-get line to run when not root. Safe to run again.
set -e
packages="cmake g++ make pkg-config libgtest-dev libgmock-dev libfreeimage-dev libtiff-dev python3"
# The fast PNG path of the reentrant interface.
packages="$packages libspng-dev"
# Rendering checks of the written SVG, EPS and PostScript files.
packages="$packages librsvg2-bin ghostscript"
# Fuzzing and sanitizer runtimes.
packages="$packages clang libclang-rt-14-dev"
# Locale sources: the export test builds a decimal-comma locale with localedef.
packages="$packages locales"
# The ActiveX control (tools/test-control.sh): cross compiler, widl's IDL files, virtual
# display and screenshots; wine itself needs the i386 architecture, which that script adds.
packages="$packages g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 libwine-dev xvfb x11-apps imagemagick"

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
