#!/usr/bin/env bash
# Fuzzes the targets of fuzz/ with libFuzzer (clang, ASan + UBSan) for longer than the regression run
# of scripts/test.sh: scripts/fuzz.sh [seconds per target, default 600] [target...]
# Builds in build/fuzz (BUILD_ROOT chooses the folder). Each target starts from its regression inputs
# (fuzz/corpus/<target>) and grows a working corpus in build/fuzz/corpus/<target>; crashes, leaks and
# slow inputs land in build/fuzz/findings/<target>/. Add a finding, once fixed, to fuzz/corpus/<target>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(identity_file property_file certificate pkcs12_import hierarchy_list
                                     service_answer registry_file store_properties)
dir="${BUILD_ROOT:-$top/build}/fuzz"
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRAK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -- "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  findings="$dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds}s"
  "$dir/fuzz/fuzz_$target" "$corpus" "$top/fuzz/corpus/$target" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 2>&1 |
    grep -E '^(#[0-9]+ +DONE|stat::|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' || true
done
