#!/usr/bin/env bash
# The main job: installs what is missing, builds the deliverables and says what was built, then starts
# the sandbox (fake services on loopback) in a temporary ZENTRAK_ROOT, prints what it started and stops
# it again. scripts/run.sh --keep keeps the sandbox running until Ctrl-C.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keep=false
for argument in "$@"; do
  case "$argument" in
    --keep) keep=true ;;
    *) echo "usage: scripts/run.sh [--keep]" >&2; exit 2 ;;
  esac
done

"$top/scripts/install-deps.sh"
build="${BUILD_ROOT:-$top/build}/release"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
"$top/scripts/build.sh" release
echo "Built in $build:"
find "$build" -maxdepth 3 -type f \( -name 'zentrak' -o -name 'Zentrak_Provider.so' -o -name '*.a' \) \
  -printf '  %P\n' | sort

sandbox="$build/testing/zentrak_sandbox"
root=$(mktemp -d "${TMPDIR:-/tmp}/zentrak-sandbox.XXXXXX")
output="$root.out"
pid=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root" "$output"
}
trap finish EXIT

echo
"$sandbox" --root "$root" >"$output" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^Sandbox ready' "$output" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
cat "$output"
if ! grep -q '^Sandbox ready' "$output"; then
  echo "the sandbox did not start" >&2
  exit 1
fi

if $keep; then
  echo "Running until Ctrl-C; $root is removed when it stops."
  trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
  # wait returns early when a signal arrives; wait again until the sandbox has ended.
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
  tail -n 1 "$output"
else
  kill -TERM "$pid"
  wait "$pid" || true
  tail -n 1 "$output"
  echo "(scripts/run.sh --keep keeps it running)"
fi
