#!/usr/bin/env bash
# Starts a company server on this machine, so Corvane can be tried without a
# Supabase account: a PostgreSQL cluster that keeps its data, the hosting
# platform's services (auth, data API, realtime, functions) on loopback, and
# the server bundle's functions, behind a certificate of a local authority
# that this machine's trust store learns (as local-TLS tools for developers
# do). It prints the address and the service key; in Corvane choose
# "Company's own server" and enter both. Ctrl-C stops it; data stays.
#
#   ./scripts/company_server.sh [--port 54321] [--state-dir DIR]
#
# The state (database, keys, certificates) lives in
# /var/lib/corvane-company-server unless --state-dir or
# CORVANE_SERVER_STATE names another folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

port="${CORVANE_SERVER_PORT:-54321}"
state="${CORVANE_SERVER_STATE:-/var/lib/corvane-company-server}"
while (($#)); do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --state-dir) state="$2"; shift 2 ;;
    *) echo "usage: $0 [--port N] [--state-dir DIR]" >&2; exit 2 ;;
  esac
done
if [[ ! "$port" =~ ^[0-9]{2,5}$ ]] || ((port < 1024 || port > 65535)); then
  echo "The port must be a number from 1024 to 65535." >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "Run this as root: it installs packages, runs PostgreSQL as the user postgres and adds a local certificate authority to the trust store." >&2
  exit 1
fi

install_packages packages-server.txt
ensure_node
install_server_dependencies

mkdir -p "$state"
chmod 755 "$state"
state="$(cd "$state" && pwd)"

log "Building the server bundle"
node "$ROOT/server/build/build_bundle.mjs" "$state/bundle"

# --- The database -------------------------------------------------------------
bin="$(test_postgres_bin)"
pg="$state/postgres"
if [[ ! -f "$pg/data/PG_VERSION" ]]; then
  log "Making the database cluster in $pg"
  mkdir -p "$pg"
  chown postgres:postgres "$pg"
  chmod 700 "$pg"
  as_test_postgres_user "$bin/initdb" --pgdata="$pg/data" --username=postgres --auth=peer \
    --encoding=UTF8 --no-locale >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; exit 1; }
  cat >>"$pg/data/postgresql.conf" <<CONF

# Corvane company server on one machine: reached only through the socket.
listen_addresses = ''
unix_socket_directories = '$pg'
port = 5432
max_connections = 100
CONF
  # The stand-in connects as the superuser postgres through the socket; peer
  # authentication lets only the system user postgres (and root via runuser) in.
  printf 'local all postgres trust\n' > "$pg/data/pg_hba.conf"
  chown postgres:postgres "$pg/data/pg_hba.conf"
  chmod 600 "$pg/data/pg_hba.conf"
fi
if ! as_test_postgres_user "$bin/pg_ctl" --pgdata="$pg/data" status >/dev/null 2>&1; then
  as_test_postgres_user "$bin/pg_ctl" --pgdata="$pg/data" --log="$pg/server.log" --wait --timeout=60 start >/dev/null ||
    { tail -20 "$pg/server.log" >&2; exit 1; }
fi
stop_cluster() {
  as_test_postgres_user "$bin/pg_ctl" --pgdata="$pg/data" --mode=fast --wait stop >/dev/null 2>&1 || true
}
add_exit_trap stop_cluster
conninfo="host=$pg port=5432 user=postgres dbname=postgres"
# A new company's database starts as a new Supabase project's does.
if [[ "$(as_test_postgres_user psql "$conninfo" -Atc "select count(*) from pg_database where datname = 'corvane'")" == 0 ]]; then
  log "Making the company's database"
  as_test_postgres_user psql "$conninfo" -v ON_ERROR_STOP=1 -qc "create database corvane"
  as_test_postgres_user psql "host=$pg port=5432 user=postgres dbname=corvane" -v ON_ERROR_STOP=1 -q \
    -f "$ROOT/tests/doubles/supabase_database.sql" >/dev/null
fi

# --- The certificate ----------------------------------------------------------
tls="$state/tls"
if [[ ! -f "$tls/server.pem" ]]; then
  log "Making a local certificate authority and the server's certificate"
  mkdir -p "$tls"
  chmod 700 "$tls"
  make_certificates "$tls" 825 "Corvane company server on $(hostname) (local authority)"
fi
trusted="/usr/local/share/ca-certificates/corvane-company-server.crt"
if ! cmp -s "$tls/ca.pem" "$trusted"; then
  log "Adding the local certificate authority to this machine's trust store"
  install -m 644 "$tls/ca.pem" "$trusted"
  update-ca-certificates >/dev/null
fi

# --- The platform and the functions --------------------------------------------
log "Starting the company server on https://127.0.0.1:$port"
echo "In Corvane choose \"Company’s own server\" and enter this address and the secret key printed below as the service key."
cd "$ROOT"
node --import tsx tests/platform/src/main.ts \
  --postgres "$conninfo" --database corvane --functions "$state/bundle/functions" \
  --port "$port" --state-dir "$state/platform" --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" --tls-ca "$tls/ca.pem"
