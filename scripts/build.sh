#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh <release|asan|tsan> [ninja targets...]
# BUILD_ROOT (default build/) chooses the folder the configurations are built in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
config=${1:-release}
shift || true
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRAK_SANITIZE=ON) ;;
  tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRAK_TSAN=ON) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
# The sanitizer builds compile at -O1, as the sanitizers advise: full stack traces, and about half the
# compile time of -O2.
if [ "$config" != release ]; then
  flags+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG")
fi
dir="${BUILD_ROOT:-$top/build}/$config"
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
# ccache, when installed, shares compiled objects between work trees.
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$top")}"
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
cmake --build "$dir" -- "$@"
