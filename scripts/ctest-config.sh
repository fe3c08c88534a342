#!/usr/bin/env bash
# Runs the tests of one built configuration with the sanitizers' options:
#   scripts/ctest-config.sh <release|asan|tsan>
# The tsan configuration runs the PKCS#11 module's tests and its signing stress only.
# BUILD_ROOT (default build/) chooses the folder the configurations are built in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
config=$1
root="${BUILD_ROOT:-$top/build}"
case "$root" in /*) ;; *) root="$top/$root" ;; esac
selected=()
[ "$config" = tsan ] && selected=(-R '^zentrak_pkcs11_(tests|stress_tests)$')
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp
exec ctest --test-dir "$root/$config" --output-on-failure -j "$(nproc)" "${selected[@]}"
