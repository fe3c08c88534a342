#!/usr/bin/env bash
# The main job: installs what is missing, builds the deliverables and says what was built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
echo "Built in $top/build/release:"
find "$top/build/release" -maxdepth 3 -type f \( -name 'zentrak' -o -name 'Zentrak_Provider.so' -o -name '*.a' \) \
  -printf '  %P\n' | sort
