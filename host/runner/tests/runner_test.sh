#!/bin/sh
# corvane-invoke prints a secret answer only for the last command of a chain,
# and lists the registry.
set -eu
runner="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/corvane-bus"

out="$("$runner" session_set '{"key":"k","value":"secret-value-1"}' \
  --then session_get '{"key":"k"}' --then app_info 2>"$home/err")"
case "$out" in
  *secret-value-1*) echo "the secret answer of an earlier command was printed: $out"; exit 1 ;;
esac
grep -q '^session_get: answer withheld' "$home/err" || { echo "no note that the answer was withheld"; exit 1; }
case "$out" in
  *'"version"'*) ;;
  *) echo "the last command's answer is missing: $out"; exit 1 ;;
esac

last="$("$runner" session_get '{"key":"k"}')"
[ "$last" = '"secret-value-1"' ] || { echo "the asked-for secret was not printed: $last"; exit 1; }

"$runner" --list-commands | grep -qx 'session_get' || { echo "session_get is not listed"; exit 1; }
echo "ok"
