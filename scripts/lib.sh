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

# npm_ci_when_changed DIR WHAT: npm ci in DIR when its lock file changed since
# the last install.
npm_ci_when_changed() {
  local dir="$1" what="$2"
  local stamp="$dir/node_modules/.corvane-lock.sha256"
  local want
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    log "Installing $what"
    (cd "$dir" && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
}

install_ui_dependencies() {
  npm_ci_when_changed "$ROOT/ui" "the interface's npm packages"
}

# The company server's build tools (esbuild, Deno) and the platform stand-in's
# packages: the package at the repository's root.
install_server_dependencies() {
  npm_ci_when_changed "$ROOT" "the company server's build tools and the platform stand-in"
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

# --- A private PostgreSQL for the host's tests --------------------------------
#
# start_test_postgres makes a throw-away cluster in a fresh temporary folder
# (never Debian's own "main" cluster, no systemd), reachable only through a
# Unix socket in that folder, and exports CORVANE_TEST_POSTGRES for the
# tests' PostgresDatabase (tests/doubles). It stops and removes the cluster
# when the calling script exits; an EXIT trap set before keeps running.

# The newest PostgreSQL server installed under /usr/lib/postgresql.
test_postgres_bin() {
  local major
  major="$(find /usr/lib/postgresql -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | grep -E '^[0-9]+$' | sort -n | tail -n 1)"
  if [[ -z "$major" || ! -x "/usr/lib/postgresql/$major/bin/initdb" ]]; then
    echo "No PostgreSQL server found in /usr/lib/postgresql; install the Debian package postgresql (scripts/packages-test.txt)." >&2
    return 1
  fi
  printf '%s\n' "/usr/lib/postgresql/$major/bin"
}

# Runs a command as the postgres system user when we are root (PostgreSQL
# refuses to run as root), as ourselves otherwise.
as_test_postgres_user() {
  if [[ $(id -u) -eq 0 ]]; then
    local runuser
    runuser="$(PATH="$PATH:/usr/sbin:/sbin" command -v runuser)" || {
      echo "runuser (util-linux) is missing; it runs PostgreSQL as the user postgres." >&2
      return 1
    }
    "$runuser" -u postgres -- "$@"
  else
    "$@"
  fi
}

start_test_postgres() {
  if [[ -n "${CORVANE_TEST_POSTGRES_DIR:-}" ]]; then
    return 0  # already running for this script
  fi
  local bin dir
  bin="$(test_postgres_bin)" || return 1
  if [[ $(id -u) -eq 0 ]] && ! id postgres >/dev/null 2>&1; then
    echo "The system user postgres is missing; reinstall the Debian package postgresql." >&2
    return 1
  fi
  dir="$(mktemp -d "${TMPDIR:-/tmp}/corvane-pg.XXXXXX")"
  chmod 700 "$dir"
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres:postgres "$dir"
    if ! as_test_postgres_user test -w "$dir"; then
      echo "The user postgres cannot reach $dir; point TMPDIR at a folder it can enter." >&2
      rm -rf "$dir"
      return 1
    fi
  fi
  CORVANE_TEST_POSTGRES_DIR="$dir"
  CORVANE_TEST_POSTGRES_BIN="$bin"
  add_exit_trap stop_test_postgres

  log "Starting a private PostgreSQL ($("$bin/postgres" --version | awk '{print $3}')) in $dir"
  if ! as_test_postgres_user "$bin/initdb" --pgdata="$dir/data" --username=postgres --auth=trust \
      --encoding=UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    echo "initdb failed for the test cluster." >&2
    return 1
  fi
  # Appended settings win over initdb's defaults.
  cat >>"$dir/data/postgresql.conf" <<CONF

# Corvane test cluster: socket only, speed over durability, room for two
# parallel ctest runs.
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
max_connections = 200
shared_buffers = 32MB
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
  if ! as_test_postgres_user "$bin/pg_ctl" --pgdata="$dir/data" --log="$dir/server.log" \
      --wait --timeout=60 start >/dev/null; then
    cat "$dir/server.log" >&2 || true
    echo "The test PostgreSQL did not start." >&2
    return 1
  fi
  export CORVANE_TEST_POSTGRES="host=$dir port=5432 user=postgres dbname=postgres"
}

stop_test_postgres() {
  local dir="${CORVANE_TEST_POSTGRES_DIR:-}"
  [[ -n "$dir" ]] || return 0
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    as_test_postgres_user "${CORVANE_TEST_POSTGRES_BIN}/pg_ctl" --pgdata="$dir/data" --mode=fast --wait \
      stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  unset CORVANE_TEST_POSTGRES CORVANE_TEST_POSTGRES_DIR CORVANE_TEST_POSTGRES_BIN
}

# add_exit_trap COMMAND: runs COMMAND when the script exits, before any EXIT
# trap that was already set (which still runs).
add_exit_trap() {
  local existing
  existing="$(trap -p EXIT)"
  if [[ -z "$existing" ]]; then
    # shellcheck disable=SC2064
    trap "$1" EXIT
    return
  fi
  # `trap -p` prints: trap -- '<command>' EXIT; eval reads the quoted command back.
  existing="$(eval "exit_trap_command() { printf '%s' \"\$3\"; }; exit_trap_command ${existing% EXIT}")"
  # shellcheck disable=SC2064
  trap "$1; $existing" EXIT
}
