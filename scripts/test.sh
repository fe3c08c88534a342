#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: first an optimised build, then one under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the PKCS#11 module's tests and its signing stress
# under ThreadSanitizer (only what they need is built). Pass "release", "asan" or "tsan" to run one of
# them only. BUILD_ROOT (default build/) chooses the folder the configurations are built in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release asan tsan)
jobs=$(nproc)
root="${BUILD_ROOT:-$top/build}"
case "$root" in /*) ;; *) root="$top/$root" ;; esac
for config in "${configs[@]}"; do
  targets=()
  selected=()
  if [ "$config" = tsan ]; then
    targets=(zentrak_pkcs11_tests zentrak_pkcs11_stress_tests)
    selected=(-R '^zentrak_pkcs11_(tests|stress_tests)$')
  fi
  echo "== $config: build"
  "$top/scripts/build.sh" "$config" "${targets[@]}"
  echo "== $config: test"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp
  ctest --test-dir "$root/$config" --output-on-failure -j "$jobs" "${selected[@]}"
done
