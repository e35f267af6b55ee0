#!/usr/bin/env bash
# scripts/install-bundles into a temporary home that already holds an earlier version of a bundle:
# every bundle lands whole in ~/.vst3 without debug information (kept in the build folder and named by
# the binary's debug link), the earlier version is gone with its files, nothing temporary is left
# behind, and the installed bundle loads and reports its classes.
set -euo pipefail
install_script=$1
host=$2
shift 2
bundles=()
for bundle in "$@"; do bundles+=("$(cd "$bundle" && pwd)"); done
set -- "${bundles[@]}"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data"
fail() { echo "FAIL: $*" >&2; exit 1; }

first=$(basename "$1")
mkdir -p "$home/.vst3/$first/Contents/x86_64-linux"
echo "an earlier version" > "$home/.vst3/$first/Contents/x86_64-linux/left-over"

for round in 1 2; do   # the second round replaces what the first installed
  bash "$install_script" "$@" > /dev/null
  for bundle in "$@"; do
    name=$(basename "$bundle")
    installed="$home/.vst3/$name"
    so="$installed/Contents/x86_64-linux/${name%.vst3}.so"
    [ -f "$so" ] || fail "round $round: $so was not installed"
    [ ! -e "$installed/Contents/x86_64-linux/left-over" ] || fail "the earlier version's file is still there"
    [ -f "$installed/Contents/Info.plist" ] && [ -f "$installed/Contents/dist/index.html" ] \
      || fail "$name lacks its Info.plist or its page"
    sections=$(readelf -S --wide "$so")
    ! grep -q '\.debug_info' <<< "$sections" || fail "$name still carries debug information"
    grep -q '\.gnu_debuglink' <<< "$sections" || fail "$name has no debug link"
    link=$(readelf -p .gnu_debuglink "$so" | sed -n 's/^ *\[ *0\] *//p')
    debug=$(dirname "$install_script")/../build/main/debug/${name%.vst3}/Contents/x86_64-linux/$link
    readelf -S --wide "$debug" | grep -q '\.debug_info' || fail "$debug holds no debug information"
    [ "$(stat -c %s "$so")" -lt "$(stat -c %s "$bundle/Contents/x86_64-linux/${name%.vst3}.so")" ] \
      || fail "the installed $name is no smaller than the built one"
  done
  debug_bundles=$(find "$(dirname "$install_script")/../build/main/debug" -name '*.vst3')
  [ -z "$debug_bundles" ] || fail "debug information is kept in folders named like bundles: $debug_bundles"
  leftovers=$(find "$home/.vst3" -mindepth 1 -maxdepth 1 -name '.*')
  [ -z "$leftovers" ] || fail "temporary copies left behind: $leftovers"
done

for bundle in "$@"; do
  info=$("$host" info "$home/.vst3/$(basename "$bundle")")
  grep -q '"Plugin Compatibility Class"' <<< "$info" || fail "the installed $(basename "$bundle") does not load: $info"
done
echo "installed and replaced: $*"
