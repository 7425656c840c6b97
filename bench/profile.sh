#!/usr/bin/env bash
# Instructions and heap allocations per call, the component against the fair
# raw loop (SQLite, pooled), and where the component's extra instructions go.
# Each side runs twice under valgrind, with N and N + 1000 timed calls; the
# difference divided by 1000 is the cost of one call, setup excluded.
#   bench/profile.sh [GROUP...]     (default GetAccessLevel; also CheckPasswordOK,
#                                    CheckRetryCounter, PrevPasswords)
# Environment: BUILD_DIR as for bench/run.sh; TOP (functions listed, default 25).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$(dirname "$src")/build-bench}"
top="${TOP:-25}"
groups=("${@:-GetAccessLevel}")
out="$build/bench-results/profile"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATEKIN_BUILD_WINDOWS=OFF >/dev/null
cmake --build "$build" --target data_bench gatekin_data_servers >/dev/null
mkdir -p "$out"
servers="$build/tests/data/gatekin_data_servers"
"$servers" start >&2 || echo "some data server did not start; going on" >&2
trap '"$servers" stop >&2' EXIT

base=100
more=1100
one() {  # one GROUP SIDE N TOOL: runs the benchmark under the tool
  local case="/sqlite/pooled"
  [ "$1" = PrevPasswords ] && case="/sqlite/pooled/1000"
  GATEKIN_ODBC_POOLING=1 GATEKIN_BENCH_ITERATIONS="$3" valgrind --tool="$4" "${@:5}" \
    "$build/bench/data_bench" --benchmark_filter="^BM_$1_$2$case/" --benchmark_repetitions=1 \
    >"$out/$1-$2-$3-$4.log" 2>&1
}
for group in "${groups[@]}"; do
  declare -A ir=() allocs=()
  for side in Component Raw; do
    for n in $base $more; do
      one "$group" "$side" "$n" cachegrind --cache-sim=no --cachegrind-out-file="$out/$group-$side-$n.cg"
      ir[$side$n]=$(sed -n 's/.*I *refs: *//p' "$out/$group-$side-$n-cachegrind.log" | tr -d ,)
      one "$group" "$side" "$n" memcheck --leak-check=no
      allocs[$side$n]=$(grep -m1 "total heap usage" "$out/$group-$side-$n-memcheck.log" |
        sed 's/.*usage: \([0-9,]*\) allocs.*/\1/' | tr -d ,)
    done
    cg_diff "$out/$group-$side-$base.cg" "$out/$group-$side-$more.cg" >"$out/$group-$side.diff"
  done
  per() { echo $((($1 - $2) / (more - base))); }
  ci=$(per "${ir[Component$more]}" "${ir[Component$base]}")
  ri=$(per "${ir[Raw$more]}" "${ir[Raw$base]}")
  ca=$(per "${allocs[Component$more]}" "${allocs[Component$base]}")
  ra=$(per "${allocs[Raw$more]}" "${allocs[Raw$base]}")
  echo "$group (SQLite, pooled), per call:"
  printf '  %-12s %12s %10s\n' "" instructions mallocs Component "$ci" "$ca" "fair raw" "$ri" "$ra"
  awk -v c="$ci" -v r="$ri" 'BEGIN { printf "  ratio        %12.3f\n", c / r }'
  # Component minus raw loop, function by function: where the extra goes.
  cg_diff "$out/$group-Raw.diff" "$out/$group-Component.diff" >"$out/$group-extra.diff"
  echo "  where the component's extra instructions go (component minus raw loop, per call):"
  cg_annotate --auto=no "$out/$group-extra.diff" |
    awk -v calls=$((more - base)) '$1 ~ /^-?[0-9][0-9,]*$/ && NF >= 2 {
        n = $1; gsub(",", "", n); name = $0
        sub(/^ *[-0-9,]+ *(\( *-?[0-9.]+%\))? */, "", name); sub(/^[^:]*:/, "", name)
        gsub(/\(anonymous namespace\)::|\[abi:cxx11\]/, "", name); sub(/\(.*/, "", name)
        if (n > 0) printf "%10.0f  %s\n", n / calls, name }' |
    sort -rn | head -n "$top" | sed 's/^/  /'
done
echo "(valgrind output in $out)"
