#!/usr/bin/env bash
# Runs the tests of built configurations while twice as many busy loops as processors load the machine,
# several rounds in a row, and stops at the first failure:
#   scripts/test-under-load.sh [-n rounds] [release|asan|tsan ...]    (default: 3 rounds of asan and tsan)
# The configurations must be built already (scripts/build.sh; BUILD_ROOT chooses the folder as there).
# As in scripts/test.sh, the tsan configuration runs the PKCS#11 module's tests and its stress only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
if [ "${1:-}" = -n ]; then
  rounds=$2
  shift 2
fi
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(asan tsan)
root="${BUILD_ROOT:-$top/build}"
case "$root" in /*) ;; *) root="$top/$root" ;; esac
for config in "${configs[@]}"; do
  if [ ! -f "$root/$config/CTestTestfile.cmake" ]; then
    echo "$root/$config is not built: run scripts/build.sh $config first" >&2
    exit 2
  fi
done

loops=()
stop_loops() {
  [ ${#loops[@]} -eq 0 ] && return
  kill "${loops[@]}" 2>/dev/null || true
  wait "${loops[@]}" 2>/dev/null || true
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
jobs=$(nproc)
for _ in $(seq $((2 * jobs))); do
  (while :; do :; done) &
  loops+=($!)
done
echo "== ${#loops[@]} busy loops beside the tests"

started=$SECONDS
for round in $(seq "$rounds"); do
  for config in "${configs[@]}"; do
    echo "== round $round of $rounds: $config"
    begun=$SECONDS
    if ! "$top/scripts/ctest-config.sh" "$config"; then
      echo "== FAILED: round $round of $rounds, $config ($((SECONDS - begun)) s)"
      exit 1
    fi
    echo "== passed: round $round of $rounds, $config ($((SECONDS - begun)) s)"
  done
done
echo "== all $rounds rounds passed under load ($((SECONDS - started)) s)"
