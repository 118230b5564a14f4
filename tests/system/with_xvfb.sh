#!/bin/sh
# Runs a command on a private virtual X server. The server chooses a free display itself and names
# it on a descriptor, so runs side by side never share or race for a display number.
command -v Xvfb >/dev/null 2>&1 || { echo 'SKIPPED: Xvfb is not installed'; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
