#!/bin/sh
# The manual page renders with man, without warnings, and names every option that
# `qelv --help` lists.
#   man-page.sh QELV_COMMAND MAN_PAGE
set -u
qelv=$(readlink -f "$1") page=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelv-man.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# Wide lines, plain ASCII: every option stays whole on its line.
LC_ALL=C MANWIDTH=200 man --warnings -l "$page" >rendered.raw 2>warnings.txt
check "man -l $page exits with 0" [ $? -eq 0 ]
col -bx <rendered.raw >rendered.txt
check "man printed no warnings: $(cat warnings.txt)" [ ! -s warnings.txt ]
check "the page opens with its NAME section" grep -qx '       qelv - .*' rendered.txt
check "the page has a synopsis" grep -q '^SYNOPSIS' rendered.txt

"$qelv" --help >help.txt
check "qelv --help exits with 0" [ $? -eq 0 ]
# Option lines of the help: indented, opening with -x or --name.
grep -E '^ +-' help.txt | sed -E 's/^ +//; s/  .*//' | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' |
  grep -E '^-' | sort -u >options.txt
count=$(wc -l <options.txt)
check "the help lists options ($count found)" [ "$count" -ge 5 ]
while read -r option; do
  check "the manual page names $option" grep -qE -- "(^|[^-a-z0-9])$option([^-a-z0-9]|\$)" rendered.txt
done <options.txt
finish
