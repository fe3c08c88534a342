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
for config in "${configs[@]}"; do
  targets=()
  [ "$config" = tsan ] && targets=(zentrak_pkcs11_tests zentrak_pkcs11_stress_tests)
  echo "== $config: build"
  "$top/scripts/build.sh" "$config" "${targets[@]}"
  echo "== $config: test"
  "$top/scripts/ctest-config.sh" "$config"
done
