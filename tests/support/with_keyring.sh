#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked key ring of its own and an empty
# config folder of its own, so that a stored login under test is never the user's.
exec dbus-run-session -- sh -c '
  printf pellimore-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  XDG_CONFIG_HOME=$(mktemp -d) || exit 1
  export XDG_CONFIG_HOME
  "$@"
  status=$?
  rm -rf "$XDG_CONFIG_HOME"
  exit $status' sh "$@"
