#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, then prints the median of each
# benchmark over the repetitions and its ratio to the baselines of the same run.
#   bench/run.sh [rules|data|scale|all]     (default all: rules and data)
#   bench/run.sh table                      the tables of the last runs again
# Environment: BUILD_DIR (default ../build-bench beside the source tree),
# REPS (repetitions, default 5), BENCH_ARGS (more flags for the programs).
# The data and scale benchmarks start the PostgreSQL and MariaDB servers
# through the test harness, once for both passes (unpooled, then pooled), and
# stop them at the end.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$(dirname "$src")/build-bench}"
reps="${REPS:-5}"
what="${1:-all}"
case "$what" in rules | data | scale | all | table) ;; *) echo "usage: $0 [rules|data|scale|all|table]" >&2; exit 2 ;; esac
out="$build/bench-results"

if [ "$what" != table ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGATEKIN_BUILD_WINDOWS=OFF >/dev/null
  targets=(rules_bench)
  [ "$what" != rules ] && targets+=(data_bench scale_bench gatekin_data_servers)
  cmake --build "$build" --target "${targets[@]}" >/dev/null
  mkdir -p "$out"
  case "$what" in
    all) rm -f "$out"/rules.json "$out"/data-*.json ;;
    scale) rm -f "$out"/scale-*.json ;;
    *) rm -f "$out/$what".json "$out/$what"-*.json ;;
  esac
fi
# Repetitions of all benchmarks interleaved at random, so that a drift of the
# shared machine's load falls on both sides of a ratio alike.
# shellcheck disable=SC2206
flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
  --benchmark_enable_random_interleaving=true --benchmark_out_format=json ${BENCH_ARGS:-})

run() {  # run NAME PROGRAM: console output to NAME.log, figures to NAME.json
  echo "running $1 ..." >&2
  "${@:2}" "${flags[@]}" --benchmark_out="$out/$1.json" >"$out/$1.log" 2>&1 ||
    { echo "$1 failed; see $out/$1.log" >&2; exit 1; }
}

if [ "$what" = rules ] || [ "$what" = all ]; then run rules "$build/bench/rules_bench"; fi

if [ "$what" = data ] || [ "$what" = scale ] || [ "$what" = all ]; then
  program=data_bench
  [ "$what" = scale ] && program=scale_bench
  servers="$build/tests/data/gatekin_data_servers"
  # MariaDB is not benchmarked: its failure to start must not stop the run.
  "$servers" start >&2 || echo "some data server did not start; going on" >&2
  trap '"$servers" stop >&2' EXIT
  prefix="${program%_bench}"
  GATEKIN_ODBC_POOLING=0 run "$prefix-unpooled" "$build/bench/$program"
  GATEKIN_ODBC_POOLING=1 run "$prefix-pooled" "$build/bench/$program"
fi

human_awk='
  function ns(t, u) { return t * (u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1) }
  function human(t) {
    if (t < 1e3) return sprintf("%.0f ns", t)
    if (t < 1e6) return sprintf("%.1f us", t / 1e3)
    return sprintf("%.2f ms", t / 1e6)
  }'
medians() {  # medians FILE...: name, aggregate, real time, unit, items per second
  jq -r '.benchmarks[] | select(.aggregate_name == "median" or .aggregate_name == "cv")
         | [(.run_name | sub("/real_time$"; "") | sub("/threads:[0-9]+$"; "")), .aggregate_name,
            .real_time, .time_unit, (.items_per_second // 0)] | @tsv' "$@"
}

# Names are BM_<group>_<side>/<case>; the side that is not "Component" is the
# baseline of the component's row with the same group and case. The data
# benchmarks have three: Raw, the fair loop the ratio is taken against, and
# RawSameRules and RawFreeing, shown beside it.
results=()
for f in rules data-unpooled data-pooled; do [ -f "$out/$f.json" ] && results+=("$out/$f.json"); done
if [ ${#results[@]} -gt 0 ] && [ "$what" != scale ]; then
  medians "${results[@]}" |
    awk -F'\t' "$human_awk"'
      {
        match($1, /^BM_[^_]+_[^\/]+/)
        head = substr($1, 4, RLENGTH - 3); rest = substr($1, RLENGTH + 1)
        split(head, p, "_"); key = p[1] rest; side = p[2]
        if (!(key in seen)) { seen[key] = 1; order[++n] = key }
        if ($2 == "cv") { if ($3 > spread[key]) spread[key] = $3; next }
        if (side == "Component" || side == "Uncached" || side == "Raw" || side == "RawSameRules" ||
            side == "RawKept" || side == "RawFreeing") t[key, side] = ns($3, $4)
        else { t[key, "Raw"] = ns($3, $4); base_name[key] = side }
      }
      function cell(k, side) { return ((k, side) in t) ? human(t[k, side]) : "" }
      function ratio(k, a, b) {
        return ((k, a) in t && (k, b) in t) ? sprintf("%.3g", t[k, a] / t[k, b]) : ""
      }
      END {
        f = "%-44s %10s  %10s %6s  %10s %6s  %10s %6s  %10s %6s  %10s %6s  %6s\n"
        printf f, "benchmark (median)", "component", "uncached", "x", "raw", "ratio", "same rules",
          "ratio", "kept", "ratio", "freeing", "ratio", "spread"
        fflush()
        sorted = "sort -V"
        for (i = 1; i <= n; i++) {
          k = order[i]
          printf f, k, cell(k, "Component"), cell(k, "Uncached"), ratio(k, "Uncached", "Component"),
            cell(k, "Raw"), ratio(k, "Component", "Raw"), cell(k, "RawSameRules"),
            ratio(k, "Component", "RawSameRules"), cell(k, "RawKept"), ratio(k, "Component", "RawKept"),
            cell(k, "RawFreeing"), ratio(k, "Component", "RawFreeing"),
            sprintf("%.0f%%", spread[k] * 100) | sorted
        }
        close(sorted)
      }'
  echo "(medians over the repetitions; ratio = component / that column; x = uncached / component,"
  echo " how much faster the kept connections make a call. The rules rows compare the rules with"
  echo " their baselines under \"raw\". For the data methods: \"uncached\" is the component with its"
  echo " connection cache off (GATEKIN_CONNECTION_CACHE=0); \"raw\" the plain loop that connects for"
  echo " each call and keeps closed connection handles; \"same rules\" that loop with the calls of the"
  echo " component's rules (timeouts, no file created, the product asked, columns described); \"kept\""
  echo " that loop keeping its connections open, as the component does; \"freeing\" the raw loop that"
  echo " frees its handles; spread = largest cv; raw output in $out)"
fi

# Scale: BM_<method>/<source>/<pooling>/<users>, one column per table size;
# BM_Threads8_<method>/<source>/<pooling> as calls per second.
results=()
for f in scale-unpooled scale-pooled; do [ -f "$out/$f.json" ] && results+=("$out/$f.json"); done
if [ ${#results[@]} -gt 0 ] && { [ "$what" = scale ] || [ "$what" = table ]; }; then
  echo
  medians "${results[@]}" |
    awk -F'\t' "$human_awk"'
      $2 == "cv" { next }
      /^BM_Threads/ { name = substr($1, 4); sub(/\/real_time$/, "", name); threads[++t] = sprintf("%-44s %10.0f calls/s", name, $5); next }
      {
        m = $1; sub(/\/[0-9]+$/, "", m); size = $1; sub(/.*\//, "", size)
        m = substr(m, 4)
        if (!(m in seen)) { seen[m] = 1; order[++n] = m }
        cost[m, size] = ns($3, $4)
        if (!((m, "lo") in cost) || cost[m, size] < cost[m, "lo"]) cost[m, "lo"] = cost[m, size]
        if (!((m, "hi") in cost) || cost[m, size] > cost[m, "hi"]) cost[m, "hi"] = cost[m, size]
      }
      END {
        f = "%-44s %10s %10s %10s  %9s  %7s\n"
        printf f, "call per table size (median)", "1,000", "100,000", "1,000,000", "1M / 1k", "max/min"
        for (i = 1; i <= n; i++) {
          m = order[i]
          printf f, m, human(cost[m, 1000]), human(cost[m, 100000]), human(cost[m, 1000000]),
            sprintf("%.3g", cost[m, 1000000] / cost[m, 1000]), sprintf("%.3g", cost[m, "hi"] / cost[m, "lo"])
        }
        for (i = 1; i <= t; i++) print threads[i]
      }'
  echo "(medians over the repetitions; the thread rows: GetAccessLevel on the 1,000,000-user table"
  echo " from 8 threads; raw output in $out)"
fi
