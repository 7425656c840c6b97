#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, then prints the median of each
# benchmark over the repetitions and its ratio to the baseline of the same run.
#   bench/run.sh [rules|data|all]     (default all)
# Environment: BUILD_DIR (default ../build-bench beside the source tree),
# REPS (repetitions, default 5).
# The data benchmarks start the PostgreSQL and MariaDB servers through the test
# harness, once for both passes (unpooled, then pooled), and stop them at the end.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$(dirname "$src")/build-bench}"
reps="${REPS:-5}"
what="${1:-all}"
case "$what" in rules | data | all) ;; *) echo "usage: $0 [rules|data|all]" >&2; exit 2 ;; esac

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(rules_bench)
[ "$what" != rules ] && targets+=(data_bench gatekin_data_servers)
cmake --build "$build" --target "${targets[@]}" >/dev/null

out="$build/bench-results"
mkdir -p "$out"
rm -f "$out"/*.json
# Repetitions of all benchmarks interleaved at random, so that a drift of the
# shared machine's load falls on both sides of a ratio alike.
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
  --benchmark_enable_random_interleaving=true --benchmark_out_format=json)

run() {  # run NAME PROGRAM: console output to NAME.log, figures to NAME.json
  echo "running $1 ..." >&2
  "${@:2}" "${flags[@]}" --benchmark_out="$out/$1.json" >"$out/$1.log" 2>&1 ||
    { echo "$1 failed; see $out/$1.log" >&2; exit 1; }
}

if [ "$what" != data ]; then run rules "$build/bench/rules_bench"; fi

if [ "$what" != rules ]; then
  servers="$build/tests/data/gatekin_data_servers"
  # MariaDB is not benchmarked: its failure to start must not stop the run.
  "$servers" start >&2 || echo "some data server did not start; going on" >&2
  trap '"$servers" stop >&2' EXIT
  GATEKIN_ODBC_POOLING=0 run data-unpooled "$build/bench/data_bench"
  GATEKIN_ODBC_POOLING=1 run data-pooled "$build/bench/data_bench"
fi

# Names are BM_<group>_<side>/<case>; the side that is not "Component" is the
# baseline of the component's row with the same group and case. The spread
# column is the larger coefficient of variation of the two sides.
results=()
for f in rules data-unpooled data-pooled; do [ -f "$out/$f.json" ] && results+=("$out/$f.json"); done
jq -r '[.benchmarks[] | select(.aggregate_name == "median" or .aggregate_name == "cv")]
       | group_by(.run_name) | .[]
       | [(.[0].run_name | sub("/real_time$"; "")),
          (.[] | select(.aggregate_name == "median") | .real_time, .time_unit),
          (.[] | select(.aggregate_name == "cv") | .real_time)] | @tsv' "${results[@]}" |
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
      if (side == "Component") comp[key] = ns($2, $3)
      else { base[key] = ns($2, $3); base_name[key] = side }
      if ($4 > spread[key]) spread[key] = $4
    }
    END {
      printf "%-40s %11s  %-10s %11s  %7s  %6s\n", "benchmark (median)", "component", "baseline", "", "ratio", "spread"
      for (i = 1; i <= n; i++) {
        k = order[i]
        c = (k in comp) ? human(comp[k]) : "-"
        cv = sprintf("%.0f%%", spread[k] * 100)
        if (k in base) {
          r = (k in comp) ? sprintf("%.3g", comp[k] / base[k]) : "-"
          printf "%-40s %11s  %-10s %11s  %7s  %6s\n", k, c, base_name[k], human(base[k]), r, cv
        } else {
          printf "%-40s %11s  %-10s %11s  %7s  %6s\n", k, c, "", "", "", cv
        }
      }
    }'
echo "(ratio = component / baseline; $reps repetitions; raw output in $out)"
