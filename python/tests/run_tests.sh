#!/usr/bin/env bash
# Installs the build into a staged prefix and runs the Python tests on the
# package installed there, against the data sources of the run.
#   run_tests.sh BUILD_DIR PYTHON WITH_DATA_SOURCES TESTS_DIR
set -euo pipefail
build=$1 python=$2 with_data_sources=$3 tests=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
package=$(find "$work/prefix" -path '*-packages/gatekin/__init__.py' -print -quit)
[ -n "$package" ] || { echo "FAIL: the gatekin package was not installed" >&2; exit 1; }
# Nothing of the build tree on the way: the package must find its library itself.
unset LD_LIBRARY_PATH
cd "$work"
PYTHONPATH=$(dirname "$(dirname "$package")") PYTHONDONTWRITEBYTECODE=1 \
  "$with_data_sources" "$python" -m pytest -q -p no:cacheprovider "$tests"
