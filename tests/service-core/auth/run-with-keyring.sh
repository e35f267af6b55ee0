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
  BRISEL_TEST_SECRET_SERVICE=1 "$@"
' sh "$@"
