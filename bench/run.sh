#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, then prints the median of each
# benchmark over the repetitions and its ratio to the baseline of the same run.
#   bench/run.sh [rules|data|all]     (default all)
#   bench/run.sh table                the table of the last run again
# Environment: BUILD_DIR (default ../build-bench beside the source tree),
# REPS (repetitions, default 5).
# The data benchmarks start the PostgreSQL and MariaDB servers through the test
# harness, once for both passes (unpooled, then pooled), and stop them at the end.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$(dirname "$src")/build-bench}"
reps="${REPS:-5}"
what="${1:-all}"
case "$what" in rules | data | all | table) ;; *) echo "usage: $0 [rules|data|all|table]" >&2; exit 2 ;; esac
out="$build/bench-results"

if [ "$what" != table ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  targets=(rules_bench)
  [ "$what" != rules ] && targets+=(data_bench gatekin_data_servers)
  cmake --build "$build" --target "${targets[@]}" >/dev/null
  mkdir -p "$out"
  rm -f "$out"/*.json
fi
# Repetitions of all benchmarks interleaved at random, so that a drift of the
# shared machine's load falls on both sides of a ratio alike.
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
  --benchmark_enable_random_interleaving=true --benchmark_out_format=json)

run() {  # run NAME PROGRAM: console output to NAME.log, figures to NAME.json
  echo "running $1 ..." >&2
  "${@:2}" "${flags[@]}" --benchmark_out="$out/$1.json" >"$out/$1.log" 2>&1 ||
    { echo "$1 failed; see $out/$1.log" >&2; exit 1; }
}

if [ "$what" = rules ] || [ "$what" = all ]; then run rules "$build/bench/rules_bench"; fi

if [ "$what" = data ] || [ "$what" = all ]; then
  servers="$build/tests/data/gatekin_data_servers"
  # MariaDB is not benchmarked: its failure to start must not stop the run.
  "$servers" start >&2 || echo "some data server did not start; going on" >&2
  trap '"$servers" stop >&2' EXIT
  GATEKIN_ODBC_POOLING=0 run data-unpooled "$build/bench/data_bench"
  GATEKIN_ODBC_POOLING=1 run data-pooled "$build/bench/data_bench"
fi

# Names are BM_<group>_<side>/<case>; the side that is not "Component" is the
# baseline of the component's row with the same group and case.
results=()
for f in rules data-unpooled data-pooled; do [ -f "$out/$f.json" ] && results+=("$out/$f.json"); done
jq -r '.benchmarks[] | select(.aggregate_name == "median" or .aggregate_name == "cv")
       | [(.run_name | sub("/real_time$"; "")), .aggregate_name, .real_time, .time_unit] | @tsv' \
  "${results[@]}" |
  awk -F'\t' '
    function ns(t, u) { return t * (u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1) }
    function human(t) {
      if (t < 1e3) return sprintf("%.0f ns", t)
      if (t < 1e6) return sprintf("%.1f us", t / 1e3)
      return sprintf("%.2f ms", t / 1e6)
    }
    {
      match($1, /^BM_[^_]+_[^\/]+/)
      head = substr($1, 4, RLENGTH - 3); rest = substr($1, RLENGTH + 1)
      split(head, p, "_"); key = p[1] rest; side = p[2]
      if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      if ($2 == "cv") { if ($3 > spread[key]) spread[key] = $3; next }
      if (side == "Component") comp[key] = ns($3, $4)
      else { base[key] = ns($3, $4); base_name[key] = side }
    }
    END {
      printf "%-40s %11s  %-10s %11s  %7s  %6s\n", "benchmark (median)", "component", "baseline", "", "ratio", "spread"
      fflush()
      sorted = "sort -V"
      for (i = 1; i <= n; i++) {
        k = order[i]
        c = (k in comp) ? human(comp[k]) : "-"
        cv = sprintf("%.0f%%", spread[k] * 100)
        if (k in base) {
          r = (k in comp) ? sprintf("%.3g", comp[k] / base[k]) : "-"
          printf "%-40s %11s  %-10s %11s  %7s  %6s\n", k, c, base_name[k], human(base[k]), r, cv | sorted
        } else {
          printf "%-40s %11s  %-10s %11s  %7s  %6s\n", k, c, "", "", "", cv | sorted
        }
      }
      close(sorted)
    }'
echo "(medians over the repetitions; ratio = component / baseline; spread = larger cv of the two;"
echo " raw output in $out)"
