#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked GNOME keyring of its own, so that
# the Secret Service exists and no real keyring is touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  echo test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Until the unlocked daemon owns the name, a client would have D-Bus start a second, locked one, whose
  # unlock prompt nobody answers.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "the keyring daemon did not start" >&2; exit 1; fi
    sleep 0.1
  done
  BRISEL_TEST_SECRET_SERVICE=1 "$@"
' sh "$@"
