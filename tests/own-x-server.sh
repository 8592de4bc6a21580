#!/usr/bin/env bash
# own-x-server.sh WIDTHxHEIGHTxDEPTH COMMAND...: runs the command on an X server of its own.
# Xvfb picks a free display number itself and tells it through -displayfd, so tests started
# side by side never share a server (xvfb-run -a picks a number first and starts the server
# after, and two runs at once can pick the same one).
set -u
screen=$1
shift
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
number=
read -r -t 120 number <"$dir/display" || true
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "own-x-server.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
