#!/bin/sh
# Runs the Secret Service tests of the given test binary against gnome-keyring's
# secrets daemon on a private session bus, with a throw-away home folder and a
# login keyring unlocked by a throw-away password. Exit 77 (skipped) where
# dbus-run-session or gnome-keyring-daemon is not installed.
set -eu
test_binary=$1
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
command -v gdbus >/dev/null 2>&1 || exit 77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" && mkdir -m 700 "$work/run"

dbus-run-session -- sh -c '
  set -eu
  export HOME="$1/home" XDG_DATA_HOME="$1/home/.local/share" XDG_CONFIG_HOME="$1/home/.config"
  export XDG_RUNTIME_DIR="$1/run"
  unset DISPLAY WAYLAND_DISPLAY
  printf "throw-away" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait until the daemon owns its bus name and has made the login keyring; on
  # a machine busy with parallel builds and tests this can take many seconds.
  # Asking the bus whether the name has an owner starts nothing; a call to the
  # name before the unlocked daemon owns it would have the bus start a second,
  # locked daemon that takes the name.
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "the secrets daemon did not take its bus name within a minute" >&2; exit 1; }
    sleep 0.1
  done
  tries=0
  until gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q login; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "the secrets daemon did not start within a minute" >&2; exit 1; }
    sleep 0.1
  done
  CORVANE_SECRET_SERVICE_TEST=1 "$2" --gtest_filter="SecretService*"
' sh "$work" "$test_binary"
