#!/usr/bin/env bash
# Instructions and calls of malloc and operator new per call, the component (its connections
# kept) against the fair raw loop and the raw loop under the same rules (SQLite), and the
# same-rules loop that keeps its connections as the component does; and where the component's
# own instructions go (the component minus that loop, the same connection policy).
# Each side runs twice under each of callgrind and cachegrind, with N and
# N + 1000 timed calls; the difference divided by 1000 is the cost of one call,
# setup excluded. The instructions are callgrind's: two runs against the same
# data sources counted within 0.1% of each other, where cachegrind's moved by
# up to 2%; cachegrind's runs list where the component's instructions go.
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
# The component and the loop that keeps its connections run as out of the box,
# with the driver manager's pool off; the other two loops reconnect on every
# call, and run with it on.
one() {  # one GROUP SIDE N TOOL: runs the benchmark under the tool
  local pooling=pooled
  case "$2" in Component | RawKept) pooling=unpooled ;; esac
  local case="/sqlite/$pooling"
  [ "$1" = PrevPasswords ] && case="/sqlite/$pooling/1000"
  GATEKIN_ODBC_POOLING=$([ $pooling = pooled ] && echo 1 || echo 0) \
    GATEKIN_BENCH_ITERATIONS="$3" valgrind --tool="$4" "${@:5}" \
    "$build/bench/data_bench" --benchmark_filter="^BM_$1_$2$case/" --benchmark_repetitions=1 \
    >"$out/$1-$2-$3-$4.log" 2>&1
}
for group in "${groups[@]}"; do
  declare -A ir=() ir2=() allocs=() news=()
  for side in Component Raw RawSameRules RawKept; do
    for n in $base $more; do
      one "$group" "$side" "$n" cachegrind --cache-sim=no --cachegrind-out-file="$out/$group-$side-$n.cg"
      ir2[$side$n]=$(sed -n 's/.*I *refs: *//p' "$out/$group-$side-$n-cachegrind.log" | tr -d ,)
      one "$group" "$side" "$n" callgrind --callgrind-out-file="$out/$group-$side-$n.callgrind"
      ir[$side$n]=$(sed -n 's/.*Collected *: *//p' "$out/$group-$side-$n-callgrind.log" | tr -d , | tail -n 1)
      # The calls of malloc and operator new: the sums of their callers' counts.
      read -r allocs[$side$n] news[$side$n] < <(callgrind_annotate --tree=caller --threshold=100 \
        "$out/$group-$side-$n.callgrind" 2>/dev/null | awk '
          /^ *$/ { n = 0; next }
          /  < / { if (match($0, /\(([0-9,]+)x\)/, m)) { c = m[1]; gsub(",", "", c); n += c }; next }
          /  \* / { if ($0 ~ /[^:]:malloc \[/) a = n; if ($0 ~ /[^:]:operator new\(unsigned long\) \[/) w = n; n = 0 }
          END { print a + 0, w + 0 }')
    done
    cg_diff "$out/$group-$side-$base.cg" "$out/$group-$side-$more.cg" >"$out/$group-$side.diff"
  done
  per() { echo $((($1 - $2) / (more - base))); }
  ci=$(per "${ir[Component$more]}" "${ir[Component$base]}")
  ri=$(per "${ir[Raw$more]}" "${ir[Raw$base]}")
  ca=$(per "${allocs[Component$more]}" "${allocs[Component$base]}")
  ra=$(per "${allocs[Raw$more]}" "${allocs[Raw$base]}")
  si=$(per "${ir[RawSameRules$more]}" "${ir[RawSameRules$base]}")
  sa=$(per "${allocs[RawSameRules$more]}" "${allocs[RawSameRules$base]}")
  sn=$(per "${news[RawSameRules$more]}" "${news[RawSameRules$base]}")
  cn=$(per "${news[Component$more]}" "${news[Component$base]}")
  rn=$(per "${news[Raw$more]}" "${news[Raw$base]}")
  ki=$(per "${ir[RawKept$more]}" "${ir[RawKept$base]}")
  ka=$(per "${allocs[RawKept$more]}" "${allocs[RawKept$base]}")
  kn=$(per "${news[RawKept$more]}" "${news[RawKept$base]}")
  echo "$group (SQLite; the component and the kept loop without the driver manager's pool, the others with it), per call:"
  printf '  %-12s %12s %10s %14s\n' "" instructions malloc "operator new" \
    Component "$ci" "$ca" "$cn" "fair raw" "$ri" "$ra" "$rn" "same rules" "$si" "$sa" "$sn" \
    "kept" "$ki" "$ka" "$kn"
  awk -v c="$ci" -v r="$ri" -v s="$si" -v k="$ki" \
    'BEGIN { printf "  ratio        %12.3f (to the fair raw loop)\n  ratio        %12.3f (to the same rules)\n  ratio        %12.3f (to the same rules, connections kept)\n", c / r, c / s, c / k }'
  # The same ratio from cachegrind's runs, which list where the instructions
  # go below: their counts move more from one run to the next (see above).
  ci2=$(per "${ir2[Component$more]}" "${ir2[Component$base]}")
  ki2=$(per "${ir2[RawKept$more]}" "${ir2[RawKept$base]}")
  awk -v c="$ci2" -v k="$ki2" \
    'BEGIN { printf "  ratio        %12.3f (the same from cachegrind: %d against %d)\n", c / k, c, k }'
  # Component minus the same-rules loop that keeps its connections, function
  # by function: where the component's own instructions go.
  cg_diff "$out/$group-RawKept.diff" "$out/$group-Component.diff" >"$out/$group-extra.diff"
  echo "  where the component's own instructions go (component minus the kept same-rules loop, per call):"
  cg_annotate --auto=no "$out/$group-extra.diff" |
    awk -v calls=$((more - base)) '$1 ~ /^-?[0-9][0-9,]*$/ && NF >= 2 {
        n = $1; gsub(",", "", n); name = $0
        sub(/^ *[-0-9,]+ *(\( *-?[0-9.]+%\))? */, "", name); sub(/^[^:]*:/, "", name)
        gsub(/\(anonymous namespace\)::|\[abi:cxx11\]/, "", name); sub(/\(.*/, "", name)
        if (n > 0) printf "%10.0f  %s\n", n / calls, name }' |
    sort -rn | head -n "$top" | sed 's/^/  /'
done
echo "(valgrind output in $out)"
