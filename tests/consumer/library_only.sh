#!/usr/bin/env bash
# The library builds without GoogleTest, Google Benchmark, CLI11 and
# nlohmann/json: top level with the tests and benchmarks switched off, and as
# a part of another project, where they are off by default, and where its
# install rules are off too (GATEKIN_INSTALL). The packages are
# hidden from find_package, so that asking for one fails the configure step.
#   library_only.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

echo "== top level, -DGATEKIN_BUILD_TESTS=OFF -DGATEKIN_BUILD_BENCHMARKS=OFF"
cmake -S "$source" -B "$work/top" "${hide[@]}" -DGATEKIN_BUILD_TESTS=OFF \
  -DGATEKIN_BUILD_BENCHMARKS=OFF >/dev/null

echo "== as a subproject, no options"
cmake -S "$source/tests/consumer/subproject" -B "$work/sub" -DGATEKIN_SOURCE_DIR="$source" \
  "${hide[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >/dev/null
cmake --build "$work/sub" -j 4 --target consumer_subproject >/dev/null
"$work/sub/consumer_subproject"
# The parent's install carries none of Gatekin's headers, libraries or packages.
cmake --install "$work/sub" --prefix "$work/sub-install" >/dev/null
if [ -d "$work/sub-install" ] && [ -n "$(find "$work/sub-install" -type f)" ]; then
  echo "FAIL: the parent project's install holds Gatekin's files:" >&2
  find "$work/sub-install" -type f >&2
  exit 1
fi
echo "library only: ok"
