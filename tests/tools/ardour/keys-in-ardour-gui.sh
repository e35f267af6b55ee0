#!/usr/bin/env bash
# Space in a plug-in's page starts and stops Ardour's transport, in Ardour's GUI on a private X server with
# a window manager, as a user has it: a session with the test bundles' instrument (its page a surface that
# takes the keyboard and edits no text) and analyzer (its page a text field) opens both editor windows;
# ardour-page-keys clicks into each and types. The transport is read through a Lua hook inside Ardour,
# which also saves the session on request, so that what the text field took is read back from the
# analyzer's saved chunk: the keys typed there stay in the page and never reach the transport.
# Usage: keys-in-ardour-gui.sh WORK-FOLDER TEST-INSTRUMENT.vst3 TEST-ANALYZER.vst3 ARDOUR-PAGE-KEYS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gui=$1 keys=$4
mkdir -p "$gui/.vst3" "$gui/.config/ardour7"
cp -r --preserve=timestamps "$(realpath "$2")" "$(realpath "$3")" "$gui/.vst3/"
export HOME="$gui" XDG_DATA_HOME="$gui/data" XDG_CACHE_HOME="$gui/cache" BRISEL_ARDOUR_SESSION="$gui/session"
export BRISEL_ARDOUR_TRANSPORT="$gui/transport" BRISEL_ARDOUR_SAVE_REQUEST="$gui/save-request"
session="$gui/session/brisel.ardour"
chunks() { node "$here/session-chunks.mjs" "$@"; }
# Ends what this script started, the newest first (Ardour, the window manager, the X server): each is asked
# to go, and killed after ten seconds.
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap stop EXIT

for bundle in "$gui"/.vst3/*.vst3; do
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle" >/dev/null
done
out=$(BRISEL_ARDOUR_MODE=create timeout 120 ardour7-lua "$here/load-in-ardour.lua" </dev/null 2>&1) || { echo "$out"; exit 1; }
printf '{"appState":{"probe":{"hostKeys":true}},"graphState":""}' >"$gui/instrument.state"
printf '{"appState":{"probe":{"textField":true}},"graphState":""}' >"$gui/analyzer.state"
chunks set "$session" "Brisel Pellix" "$gui/instrument.state"
chunks set "$session" "Brisel Pellix Listener" "$gui/analyzer.state"
node "$here/session-editors.mjs" open "$session" 600

# Ardour's user folder: its dummy backend started at once, no first-run wizard, and the hook, stored the
# way Ardour stores a callback hook (a Lua text that restores its name, script, factory and arguments),
# on every signal.
cp "$here/gui-config.xml" "$gui/.config/ardour7/config"
touch "$gui/.config/ardour7/.a7"
quoted=$(node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(process.argv[1], "utf8")))' "$here/scripts/transport-file-hook.lua")
hook=$(printf 's = {} s["n"] = "Brisel transport file" s["s"] = %s s["f"] = %s s["a"] = {}' "$quoted" "$quoted" | base64 -w0)
printf '<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts><ActionHooks><LuaCallback id="1" name="Brisel transport file" signals="%s">%s</LuaCallback></ActionHooks></UIScripts>\n' \
  "$(printf '1%.0s' $(seq 128))" "$hook" >"$gui/.config/ardour7/ui_scripts"

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$gui/display" 2>"$gui/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$gui/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$gui/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
"$keys" desktop
ardour -n -a "$session" >"$gui/ardour.log" 2>&1 </dev/null &
pids+=($!)

status=0
out=$("$keys" play "$BRISEL_ARDOUR_TRANSPORT") || status=1
echo "$out"
if [ $status = 0 ]; then
  read -r _ changes _ <"$BRISEL_ARDOUR_TRANSPORT"
  # What the field holds reaches the saved chunk once the page has reported the last key: save until it does.
  typed=""
  for _ in $(seq 30); do
    read -r _ _ saves <"$BRISEL_ARDOUR_TRANSPORT"
    touch "$BRISEL_ARDOUR_SAVE_REQUEST"
    for _ in $(seq 100); do read -r _ _ now <"$BRISEL_ARDOUR_TRANSPORT"; [ "$now" -gt "$saves" ] && break; sleep 0.1; done
    typed=$(chunks state "$session" "Brisel Pellix Listener" | node -e 'let t = ""; process.stdin.on("data", (d) => t += d).on("end", () => { const s = JSON.parse(t); process.stdout.write(JSON.stringify(((s.appState || {}).page || {}).typed ?? null)); });')
    [ "$typed" = '" ab"' ] && break
    sleep 1
  done
  [ "$typed" = '" ab"' ] || { echo "the text field did not keep its keys: it holds $typed"; status=1; }
  read -r state now _ <"$BRISEL_ARDOUR_TRANSPORT"
  [ "$state" = stopped ] && [ "$now" = "$changes" ] || { echo "keys typed into the text field reached the transport: $state after $now changes"; status=1; }
fi
[ $status = 0 ] || { echo "--- ardour"; tail -n 40 "$gui/ardour.log"; }
exit $status
