# Shared helpers of the scripts. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"

log() { printf '\n== %s\n' "$*"; }

# Installs the Debian packages of the given lists that are not installed yet.
install_packages() {
  local wanted=() pkg
  for list in "$@"; do
    while read -r pkg; do
      [[ -z "$pkg" || "$pkg" == \#* ]] && continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || wanted+=("$pkg")
    done < "$ROOT/scripts/$list"
  done
  if ((${#wanted[@]})); then
    log "Installing ${wanted[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}"
  fi
}

# Node.js 20 or later runs the interface build; Debian's own is older, so it
# is only the fallback when no node is installed at all.
ensure_node() {
  if ! command -v node >/dev/null; then
    install_packages_named nodejs npm
  fi
  local major
  major="$(node -p 'process.versions.node.split(".")[0]')"
  if ((major < 20)); then
    echo "Corvane's interface build needs Node.js 20 or later; found $(node --version)." >&2
    exit 1
  fi
}

install_packages_named() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# npm ci when the lock file changed since the last install.
install_ui_dependencies() {
  local stamp="$ROOT/ui/node_modules/.corvane-lock.sha256"
  local want
  want="$(sha256sum "$ROOT/ui/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    log "Installing the interface's npm packages"
    (cd "$ROOT/ui" && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
}

build_ui() {
  log "Building the interface"
  (cd "$ROOT/ui" && npx tsc --noEmit -p . && npx vite build --logLevel warn)
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir="$1"; shift
  log "Building the host in $dir"
  cmake -S "$ROOT/host" -B "$ROOT/$dir" "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
}

build_guides() {
  local out="$1"
  if [[ -f "$ROOT/resources/guides/build_guides.mjs" ]]; then
    log "Making the guides"
    node "$ROOT/resources/guides/build_guides.mjs" "$out"
  fi
}
