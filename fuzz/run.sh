#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]: builds the fuzz targets with clang in build-fuzz/ and
# runs each for SECONDS (default 30), all at once, on a copy of its seed corpus
# (the committed corpus never grows). Prints the executions of each target;
# exits 1 on any crash, leak, timeout or undefined behaviour, naming the input
# that reproduces it: build-fuzz/fuzz/<target> <that file>. GATEKIN_WERROR=ON
# in the environment builds them with warnings as errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGATEKIN_FUZZ=ON \
  -DGATEKIN_BUILD_TESTS=OFF -DGATEKIN_BUILD_BENCHMARKS=OFF \
  ${GATEKIN_WERROR:+"-DGATEKIN_WERROR=$GATEKIN_WERROR"} >/dev/null
cmake --build "$build" --target fuzzers >/dev/null

# target and the longest input worth trying: enough for the longest texts the
# targets compare with their quadratic reference walks, short enough to stay fast.
targets=(read_number:256 conversions:512 composition:1024 identifiers:512 cli_args:1024)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/findings"
mkdir -p "$artifacts"
export UBSAN_OPTIONS=print_stacktrace=1

pids=()
for entry in "${targets[@]}"; do
  name="${entry%%:*}" max_len="${entry##*:}"
  mkdir -p "$work/$name" "$artifacts/$name"
  cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name/")
  # Every seed once at its full length (the regression cases are longer than
  # max_len), then the fuzzing itself.
  { "$build/fuzz/fuzz_$name" "${common[@]}" -runs=0 "$work/$name" &&
    "$build/fuzz/fuzz_$name" "${common[@]}" "${dict[@]}" -max_len="$max_len" \
      -max_total_time="$seconds" "$work/$name"; } >"$work/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name="${targets[$i]%%:*}"
  status=0
  wait "${pids[$i]}" || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)"
  if [ "$status" -eq 0 ]; then
    printf '%-12s %12s executions, no finding\n' "$name" "${runs:-?}"
  else
    failed=1
    printf '%-12s %12s executions, FINDING (exit %d):\n' "$name" "${runs:-?}" "$status"
    grep -E 'ERROR:|SUMMARY:|runtime error|property does not hold|unexpected ComponentError' \
      "$work/$name.log" | head -n 5 | sed 's/^/    /'
    sed -n 's/.*Test unit written to \(.*\)$/    reproduce: build-fuzz\/fuzz\/fuzz_'"$name"' \1/p' \
      "$work/$name.log"
  fi
done
exit "$failed"
