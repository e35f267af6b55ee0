#!/usr/bin/env bash
# Loads both bundles in Ardour, headless: its VST3 scanner indexes them, then its Lua session tool
# inserts each on a track, plays and saves. Each instance's saved chunk is then given a state of its own
# (page keys and a stored graph), and a fresh Ardour reopens the session, plays the stored graphs and
# saves again: every chunk must come back byte for byte; Ardour's command-line export of that session,
# which renders as soon as it has loaded it, must hold both stored graphs from its first sample. Then, in
# a new session, a new instance of each edition must sound before any editor was opened: the instrument
# plays the notes of a generator on its MIDI track, and the analyzer passes the sine on its inputs as a
# plain track does. Last, in Ardour's GUI, space in a page starts and stops the transport
# (keys-in-ardour-gui.sh, with the test bundles and the program that types).
# Usage: load-in-ardour.sh INSTRUMENT.vst3 ANALYZER.vst3 BRISEL-HOST TEST-INSTRUMENT.vst3 TEST-ANALYZER.vst3 ARDOUR-PAGE-KEYS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.vst3"
cp -r --preserve=timestamps "$(realpath "$1")" "$(realpath "$2")" "$home/.vst3/"   # Ardour trusts an index newer than the bundle
export HOME="$home" XDG_DATA_HOME="$home/data" BRISEL_ARDOUR_SESSION="$home/session"
session="$home/session/brisel.ardour"
chunks() { node "$here/session-chunks.mjs" "$@"; }

for bundle in "$home"/.vst3/*.vst3; do
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle" >/dev/null
done
out=$(BRISEL_ARDOUR_MODE=create timeout 120 ardour7-lua "$here/load-in-ardour.lua" </dev/null 2>&1) || { echo "$out"; exit 1; }
status=0
for line in "found: Brisel Pellix | Instrument | Brisel | in 2 out 2" \
            "found: Brisel Pellix Listener | Fx|Analyzer | Brisel | in 2 out 2" \
            "inserted: Brisel Pellix" "inserted: Brisel Pellix Listener" "saved"; do
  grep -qxF "$line" <<<"$out" || { echo "missing: $line"; status=1; }
done
[ -f "$home/data/Brisel/Pellix/logs/log.txt" ] || { echo "no log file"; status=1; }
[ $status = 0 ] || { echo "$out"; exit 1; }

# A graph that holds both outputs at 0.25 (-12 dB), stored with page keys; the plug-in itself writes the
# chunk, as it would have saved it.
graph='[[0,1,"root"],[0,2,"root"],[0,3,"const"],[2,1,3,0],[2,2,3,0],[3,1,"channel",0],[3,2,"channel",1],[3,1,"fadeInMs",0],[3,2,"fadeInMs",0],[3,3,"value",0.25],[4,[1,2]],[5]]'
for name in "Brisel Pellix" "Brisel Pellix Listener"; do
  graphText=${graph//\"/\\\"}
  printf '{"appState":{"page":{"word":"kept %s"},"ui":{"zoom":2}},"graphState":"%s"}' "$name" "$graphText" >"$home/wanted.json"
  # The chunk is the host's line of JSON; the plug-in's console log shares the output.
  written=$("$host" state "$home/.vst3/$name.vst3" --set "$home/wanted.json")
  grep -m1 '^{"appState"' <<<"$written" | head -c -1 >"$home/$name.state"
  grep -qF "\"word\":\"kept $name\"" "$home/$name.state" || { echo "the plug-in did not take the state: $(cat "$home/$name.state")"; exit 1; }
  chunks set "$session" "$name" "$home/$name.state"
done
# Two seconds of session for the export to render.
sed -i 's|<Locations/>|<Locations><Location id="999999999" name="session" start="a0" end="a564480000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' "$session"
before=$(chunks get "$session")

out=$(BRISEL_ARDOUR_MODE=reopen timeout 120 ardour7-lua "$here/load-in-ardour.lua" </dev/null 2>&1) || { echo "$out"; exit 1; }
grep -qxF "saved" <<<"$out" || { echo "missing: saved after reopening"; status=1; }
for name in "Brisel Pellix" "Brisel Pellix Listener"; do
  # The reopened instance plays its stored graph.
  level=$(sed -n "s/^level: $name | \([^ ]*\) | .*/\1/p" <<<"$out")
  awk -v l="${level:--inf}" 'BEGIN { l += 0; exit !(l > -13 && l < -11) }' || { echo "$name plays at ${level:-no level}, not -12 dB"; status=1; }
  cmp -s <(chunks state "$session" "$name") "$home/$name.state" || { echo "$name lost its state on reopening"; status=1; }
done
after=$(chunks get "$session")
[ "$before" = "$after" ] || { echo "the chunks changed on reopening: $before => $after"; status=1; }
[ $status = 0 ] || { echo "$out"; exit $status; }

# The master bus carries both tracks' -12 dB, from the export's first sample to its last.
out=$(timeout 120 ardour7-export -o "$home/export.wav" "$home/session" brisel </dev/null 2>&1) || { echo "$out"; exit 1; }
exported=$(node "$here/wav-levels.mjs" "$home/export.wav")
awk '{ if (!($1 > -6.5 && $2 < -5.5)) bad = 1 } END { exit bad || NR != 2 }' <<<"$exported" \
  || { echo "the export right after loading does not play both stored graphs throughout (quietest, loudest dB a channel): $exported"; exit 1; }

mkdir -p "$home/.config/ardour7/scripts"
cp "$here/scripts/test-note-generator.lua" "$home/.config/ardour7/scripts/"
out=$(BRISEL_ARDOUR_MODE=fresh BRISEL_ARDOUR_SESSION="$home/fresh" timeout 120 ardour7-lua "$here/load-in-ardour.lua" </dev/null 2>&1) || { echo "$out"; exit 1; }
levels() { sed -n "s/^level: $1 | //p" <<<"$out"; }
# Each audio track hears the sine of its own two capture ports, and nothing else.
for name in "Brisel Pellix Listener" input; do
  grep -qxF "inputs: $name | 1 | 2" <<<"$out" || { echo "the track $name does not listen to capture 1 and 2 alone: $(grep "^inputs: $name |" <<<"$out")"; exit 1; }
done
read -r inLeft _ inRight < <(levels input)
awk -v l="${inLeft:--inf}" -v r="${inRight:--inf}" 'BEGIN { l += 0; r += 0; exit !(l > -30 && r > -30) }' || { echo "the inputs carry no sine: ${inLeft:-none} ${inRight:-none}"; exit 1; }
read -r left _ right < <(levels "Brisel Pellix")
awk -v l="${left:--inf}" -v r="${right:--inf}" 'BEGIN { l += 0; r += 0; exit !(l > -40 && r > -40) }' \
  || { echo "a new instrument is silent on MIDI notes: ${left:-none} ${right:-none} dB"; status=1; }
read -r left _ right < <(levels "Brisel Pellix Listener")
awk -v l="${left:--inf}" -v r="${right:--inf}" -v il="$inLeft" -v ir="$inRight" 'BEGIN { d = l - il; e = r - ir; exit !(d > -0.5 && d < 0.5 && e > -0.5 && e < 0.5) }' \
  || { echo "a new analyzer does not pass its input: ${left:-none} ${right:-none} dB where the input is $inLeft $inRight"; status=1; }
[ $status = 0 ] || { echo "$out"; exit $status; }

bash "$here/keys-in-ardour-gui.sh" "$home/gui" "$4" "$5" "$6"
echo "both editions load, play, save, reopen and export with their state in Ardour, sound when new, and hand space to its transport"
