#!/usr/bin/env bash
# The main job: installs what is missing and builds, then
# - with a display: starts the sandbox (fake services on loopback) in a temporary ZENTRAK_ROOT and the
#   desktop program against it; closing the window stops the sandbox (--keep keeps it until Ctrl-C);
# - with --headless, or without a display: runs the whole road under a virtual X display (register this
#   computer, link the phone and the Lumora account, install the certificates, a PKCS#11 client signing
#   with the phone key and the Lumora key, remove
#   them, look for secrets) and prints each step and its result.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keep=false
headless=false
for argument in "$@"; do
  case "$argument" in
    --keep) keep=true ;;
    --headless) headless=true ;;
    *) echo "usage: scripts/run.sh [--headless] [--keep]" >&2; exit 2 ;;
  esac
done
[ -z "${DISPLAY:-}" ] && headless=true

"$top/scripts/install-deps.sh"
build="${BUILD_ROOT:-$top/build}/release"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
"$top/scripts/build.sh" release
echo "Built in $build:"
find "$build" -maxdepth 3 -type f \( -name 'zentrak' -o -name 'Zentrak_Provider.so' \) -printf '  %P\n' | sort

if $headless; then
  shots="$build/screenshots"
  echo
  echo "The whole road under a virtual X display (screenshots in $shots):"
  status=0
  ZENTRAK_SCREENSHOTS="$shots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/gui/zentrak_gui_tests" \
    --gtest_filter='EndToEnd.*:Screens.*' --gtest_brief=1 || status=$?
  [ "$status" -eq 0 ] && echo "The road is clear." || echo "The road failed (exit $status)." >&2
  exit "$status"
fi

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

echo "Starting the desktop program against the sandbox; the demo logins are in $root/sandbox-credentials.txt."
ZENTRAK_ROOT="$root" "$build/app/gui/zentrak" || echo "the desktop program ended with exit code $?"

if $keep; then
  echo "The sandbox runs until Ctrl-C; $root is removed when it stops."
  trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
  # wait returns early when a signal arrives; wait again until the sandbox has ended.
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
  tail -n 1 "$output"
fi
