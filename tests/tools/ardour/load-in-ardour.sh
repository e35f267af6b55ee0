#!/usr/bin/env bash
# Loads both bundles in Ardour, headless: its VST3 scanner indexes them, then its Lua session tool
# inserts each on a track, plays and saves. Usage: load-in-ardour.sh INSTRUMENT.vst3 ANALYZER.vst3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.vst3"
cp -r --preserve=timestamps "$(realpath "$1")" "$(realpath "$2")" "$home/.vst3/"   # Ardour trusts an index newer than the bundle
export HOME="$home" XDG_DATA_HOME="$home/data" BRISEL_ARDOUR_SESSION="$home/session"

for bundle in "$home"/.vst3/*.vst3; do
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle" >/dev/null
done
out=$(timeout 120 ardour7-lua "$here/load-in-ardour.lua" </dev/null 2>&1) || { echo "$out"; exit 1; }
status=0
for line in "found: Brisel Pellix | Instrument | Brisel | in 2 out 2" \
            "found: Brisel Pellix Listener | Fx|Analyzer | Brisel | in 2 out 2" \
            "inserted: Brisel Pellix" "inserted: Brisel Pellix Listener" "saved"; do
  grep -qxF "$line" <<<"$out" || { echo "missing: $line"; status=1; }
done
# The session keeps each plug-in's state chunk.
grep -q 'Brisel Pellix Listener' "$home/session/brisel.ardour" || { echo "the session names no plug-in"; status=1; }
[ -f "$home/data/Brisel/Pellix/logs/log.txt" ] || { echo "no log file"; status=1; }
[ $status = 0 ] && echo "both editions load, play and save in Ardour" || echo "$out"
exit $status
