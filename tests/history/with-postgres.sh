#!/usr/bin/env bash
# Runs a command with a PostgreSQL server of its own: a new cluster in a temporary folder,
# listening on a free loopback port, stopped and removed afterwards. The command finds it in
# KALDORA_TEST_POSTGRES. PostgreSQL refuses to run as root, so under root the server runs as
# the unprivileged user "postgres" (which Debian's package creates) through runuser.
# KALDORA_PG_FSYNC=on keeps fsync on (benchmarks); tests run without it.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z $bindir || ! -x $bindir/initdb ]]; then
  echo "with-postgres: initdb not found under /usr/lib/postgresql/*/bin (package postgresql)" >&2
  exit 1
fi

as_server=()
if [[ $(id -u) -eq 0 ]]; then
  as_server=(runuser -u postgres --)
fi

dir=$(mktemp -d /tmp/kaldora-pg.XXXXXX)
chmod 755 "$dir"
[[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
# The server's user may not enter the caller's folder: run its commands from the new one.
server() { (cd "$dir" && "${as_server[@]}" "$@"); }
cleanup() {
  server "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # a timed-out test run stops its server too

server "$bindir/initdb" -D "$dir/data" -U kaldora --auth=trust -E UTF8 \
  --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }

# A free port: try a few from a random start; pg_ctl fails if one was taken meanwhile.
started=
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
  if server "$bindir/pg_ctl" -D "$dir/data" -w -t 30 -l "$dir/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=${KALDORA_PG_FSYNC:-off}" start >/dev/null; then
    started=1
    break
  fi
done
if [[ -z $started ]]; then
  echo "with-postgres: the server did not start" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

export KALDORA_TEST_POSTGRES="postgresql://kaldora@127.0.0.1:$port/postgres"
export KALDORA_TEST_POSTGRES_DATA="$dir/data"  # its postmaster.pid names the server
# In the background, so that a signal reaches the trap at once.
"$@" &
wait $!
