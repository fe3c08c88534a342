#!/usr/bin/env bash
# Builds the optimised configuration, runs every benchmark program of bench/ and prints the ratios of
# bench/ratios.txt (ours against a plain reference measured in the same run). The goals are printed,
# not enforced: this is no test. BENCH_REPETITIONS (default 3) repetitions, medians compared; extra
# arguments go to every program (for example --benchmark_filter=...).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
programs=()
for source in "$top"/bench/*.cpp; do
  programs+=("zentrak_bench_$(basename "$source" .cpp)")
done
"$top/scripts/build.sh" release "${programs[@]}"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for program in "${programs[@]}"; do
  echo "== ${program#zentrak_bench_}"
  "${BUILD_ROOT:-$top/build}/release/bench/$program" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
    --benchmark_report_aggregates_only=true --benchmark_out="$results/${program#zentrak_bench_}.json" \
    --benchmark_out_format=json "$@"
done
python3 - "$results" "$top/bench/ratios.txt" <<'PY'
import json, os, sys

results, ratios = sys.argv[1], sys.argv[2]
medians = {}
for file in os.listdir(results):
    with open(os.path.join(results, file)) as f:
        try:
            runs = json.load(f)["benchmarks"]
        except ValueError:
            continue  # a program whose benchmarks the filter left out writes nothing
        for run in runs:
            if run.get("aggregate_name", "median") == "median" and "error_occurred" not in run:
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
                medians[file[:-5] + ":" + run["run_name"]] = run["real_time"] * scale

def seconds(name, per):
    return medians[name] / float(per) if name in medians else None

rows = []
with open(ratios) as f:
    for line in f:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        what, ours, ours_per, reference, reference_per, goal = [p.strip() for p in line.split("|")]
        a, b = seconds(ours, ours_per), seconds(reference, reference_per)
        ratio = a / b if a is not None and b else None
        rows.append((what, a, b, ratio, float(goal)))

def shown(value):
    return "-" if value is None else "%.3f ms" % (value * 1e3)

width = max(len(r[0]) for r in rows)
print("\n%-*s  %12s  %12s  %7s  %5s" % (width, "ratio", "ours", "reference", "ratio", "goal"))
for what, a, b, ratio, goal in rows:
    verdict = "" if ratio is None else ("ok" if ratio <= goal else "OVER")
    print("%-*s  %12s  %12s  %7s  <=%-4s %s" % (width, what, shown(a), shown(b),
          "-" if ratio is None else "%.2fx" % ratio, goal, verdict))
PY
