#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: first an optimised build, then one under
# AddressSanitizer + UndefinedBehaviorSanitizer. Pass "release" or "asan" to run one of them only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release asan)
jobs=$(nproc)
for config in "${configs[@]}"; do
  echo "== $config: build"
  "$top/scripts/build.sh" "$config"
  echo "== $config: test"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ctest --test-dir "$top/build/$config" --output-on-failure -j "$jobs"
done
