#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session that has a GNOME keyring of its own (in a
# scratch home, unlocked with a throwaway password), so that secret-service tests never touch
# the user's keyring. The session, the keyring daemon and the scratch home end with the
# program. When no session or keyring can be started the program runs without one (its
# service cases skip and say why).
set -u
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "run-with-keyring: dbus-run-session or gnome-keyring-daemon is not installed"
  exec "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cv-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY
# The daemon must not outlive the test: dbus-run-session ends the bus when the program ends,
# and the daemon leaves with its bus. A hard bound stops a run that hangs.
timeout --kill-after=10 600 dbus-run-session -- bash -c '
  if printf "%s" "cv-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    export CV_TEST_SECRET_SERVICE=1 CV_TEST_KEYRING_DIR="$XDG_DATA_HOME/keyrings"
  else
    echo "run-with-keyring: gnome-keyring-daemon did not start"
  fi
  exec "$@"' run-with-keyring "$@"
