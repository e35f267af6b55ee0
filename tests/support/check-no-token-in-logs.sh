#!/bin/sh
# Fails when a test token's marker appears in a log the suite wrote: the plug-in's log files of the token
# tests, and ctest's record of every test's output (the folders given). Names the files, never the lines.
set -u
marker=${BRISEL_TEST_TOKEN_MARKER:?the marker of the test tokens}
found=0
for place in "$@"; do
  [ -e "$place" ] || continue
  if grep -rlF -- "$marker" "$place"; then
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "a login token reached the log files above" >&2
  exit 1
fi
echo "no login token in the logs"
