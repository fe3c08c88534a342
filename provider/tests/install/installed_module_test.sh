#!/usr/bin/env bash
# Installs the build into a scratch folder (DESTDIR) and checks the layout; then, in a private mount
# namespace whose /usr shows the installed files over the system's, checks that p11-kit lists the module
# and that a p11-kit-aware program (GnuTLS's p11tool) finds its token without being told where it is.
# Usage: installed_module_test.sh <build folder> <install prefix> <library folder> <p11-kit module folder>
set -euo pipefail
build=$1 prefix=$2 libdir=$3 modules=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dest=$scratch/dest
export ZENTRAK_ROOT=$scratch/root HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data \
  XDG_STATE_HOME=$scratch/home/state XDG_CONFIG_HOME=$scratch/home/config
mkdir -p "$ZENTRAK_ROOT" "$HOME"

DESTDIR=$dest cmake --install "$build" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }

failed=0
expect_file() {
  if [ -f "$dest$1" ]; then echo "installed: $1"; else echo "missing: $1"; failed=1; fi
}
expect_file "$libdir/pkcs11/Zentrak_Provider.so"
expect_file "$libdir/libzentrak_runtime.so"
expect_file "$modules/zentrak.module"
expect_file "$prefix/bin/zentrak"
expect_file "$prefix/share/applications/zentrak.desktop"
[ "$failed" = 0 ] || exit 1
echo "module file: $(cat "$dest$modules/zentrak.module")"

case "$prefix" in
  /usr) ;;
  *) echo "prefix $prefix: the namespace check needs the prefix /usr"; exit 77 ;;
esac
if ! unshare -m true 2>/dev/null; then
  echo "no private mount namespace here (needs CAP_SYS_ADMIN): the p11-kit check is skipped"
  exit 77
fi

# Inside the namespace only: /usr = the installed files over the system's.
status=0
unshare -m bash -c '
  mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr || exit 77
  set -e
  echo "== p11-kit list-modules"
  p11-kit list-modules
  echo "== p11tool --list-tokens"
  p11tool --list-tokens
' namespace "$dest" >"$scratch/listed.txt" 2>&1 || status=$?
cat "$scratch/listed.txt"
if [ "$status" = 77 ]; then
  echo "no overlay mount here: the p11-kit check is skipped"
  exit 77
fi
[ "$status" = 0 ] || exit 1

grep -q '^zentrak: ' "$scratch/listed.txt" || { echo "p11-kit does not list the module"; exit 1; }
grep -q '^    token: Zentrak$' "$scratch/listed.txt" || { echo "p11-kit shows no Zentrak token"; exit 1; }
grep -q 'Label: Zentrak$' "$scratch/listed.txt" || { echo "p11tool does not find the token"; exit 1; }
echo "p11-kit and p11tool find the installed module"
