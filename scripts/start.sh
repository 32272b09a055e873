#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages packages-build.txt
ensure_node
install_ui_dependencies
install_server_dependencies
build_ui
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DCORVANE_AUTOMATION=OFF -DCORVANE_BUILD_RUNNER=OFF
build_guides "$ROOT/build/release/app/resources/guides"

app="$ROOT/build/release/app/corvane"
log "Starting Corvane"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting Corvane on a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
