#!/usr/bin/env bash
# with_postgres.sh COMMAND...: runs COMMAND beside a throw-away PostgreSQL cluster.
#
# The cluster lives in a fresh temporary folder (initdb), listens on a free port of
# 127.0.0.1 only, and takes logins with a random password. When run as root the
# server runs as the `postgres` user (PostgreSQL refuses to run as root).
# COMMAND sees ZV_TEST_DATABASE_URL, the URL of the cluster's maintenance database;
# the cluster and its folder are removed afterwards. The exit code is COMMAND's.
set -uo pipefail

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
  echo "PostgreSQL fehlt (Debian-Paket postgresql)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-pg.XXXXXX")
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$dir"
  as_server=(runuser -u postgres --)
fi

cleanup() {
  "${as_server[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(umask 077; printf '%s\n' "$password" > "$dir/pwfile")
[ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pwfile"

if ! "${as_server[@]}" "$pg_bin/initdb" -D "$dir/data" -U zentavo --pwfile="$dir/pwfile" \
     --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
  echo "initdb fehlgeschlagen:" >&2; cat "$dir/initdb.log" >&2
  exit 1
fi
rm -f "$dir/pwfile"

# A test cluster: durability is not needed, speed is.
options="-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir"
options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300"
if ! "${as_server[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options" \
     start >/dev/null; then
  echo "PostgreSQL startet nicht:" >&2; cat "$dir/server.log" >&2
  exit 1
fi

export ZV_TEST_DATABASE_URL="postgresql+psycopg://zentavo:$password@127.0.0.1:$port/postgres"
"$@"
