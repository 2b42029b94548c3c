#!/bin/sh
# Installs the Python package the way its README says (pip, no package index, into a
# virtual environment that sees Debian's numpy, PIL and pytest), runs the README's one-line
# example, then the package's pytest suite.
#   run-pytest.sh PYTHON SOURCE_DIR VENV LIBRARY COMMAND
set -u
python=$1 source=$2 venv=$3 library=$4 command=$5
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv" || exit 1
"$venv/bin/python" -m pip install -q --no-build-isolation --no-index "$source/python" || exit 1
export QELV_LIBRARY="$library" QELV_COMMAND="$command" QELV_SOURCE_DIR="$source"
work=$(mktemp -d "${TMPDIR:-/tmp}/qelv-python.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cp -r "$source/examples" "$work/" || exit 1
areas=$(cd "$work" && "$venv/bin/python" -c "import qelv; print(qelv.convert('examples/logo.png').areas)") || exit 1
echo "qelv.convert('examples/logo.png').areas: $areas"
[ "$areas" -gt 0 ] || exit 1
# The tests import the installed copy (the test folder is not the package's).
cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests"
