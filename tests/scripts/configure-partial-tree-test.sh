#!/usr/bin/env bash
# scripts/configure-partial-tree: a tree configured for test targets only holds no folder named like a
# bundle, so nothing that searches the checkout for bundles finds one without its module.
set -euo pipefail
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
bash "$1" "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo
found=$(find "$tree" -name '*.vst3')
if [ -n "$found" ]; then
  echo "FAIL: configuring left folders named like bundles: $found" >&2
  exit 1
fi
echo "no bundle folders in a configured tree"
