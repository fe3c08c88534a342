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
# intercept_tls_get_addr=0: this libasan (GCC 12) takes the bounds of a dynamic TLS block from the block
# header of glibc 2.19. Newer glibc allocates the blocks with malloc, so a block that starts 16 bytes into
# a page (libjpeg's in the desktop program's tests, now and then) has the allocator's own chunk header
# read as bounds, and the leak check's tracer crashes at exit. Every other such block it records as
# empty: the leak check scans the same memory without the interception.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp
exec ctest --test-dir "$root/$config" --output-on-failure -j "$(nproc)" "${selected[@]}"
