#!/usr/bin/env bash
# Builds both Debian packages, installs them on this machine, runs the installed server as the
# service would, logs in over HTTP, and purges the packages again, checking that nothing is
# left but what Debian policy keeps (the kaldora user and group).
#
# Needs root and a machine without Kaldora installed: it installs and purges system packages.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  echo "package-test.sh installs packages: run it as root" >&2
  exit 1
fi
if dpkg-query -W kaldora-console kaldora-dispatchd >/dev/null 2>&1 || [[ -e /var/lib/kaldora ]]; then
  echo "Kaldora is installed here; this test would purge it and its state. Stopping." >&2
  exit 1
fi

started=$(date +%s)
scripts/package.sh

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

server=
installed=
work=$(mktemp -d)
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
  if [[ -n $installed ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kaldora-console kaldora-dispatchd \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./build/package/deb/kaldora-*.deb \
  >"$work/apt-install.log" || { cat "$work/apt-install.log"; fail "apt-get install"; }

getent passwd kaldora >/dev/null || fail "no kaldora user"
for dir in /var/lib/kaldora /var/log/kaldora; do
  [[ $(stat -c '%U:%G %a' "$dir") == "kaldora:kaldora 750" ]] || fail "$dir: $(stat -c '%U:%G %a' "$dir")"
done
[[ -f /usr/share/kaldora/БКС.wav ]] || fail "no alarm sound in /usr/share/kaldora"
[[ -L /etc/systemd/system/multi-user.target.wants/kaldora-dispatchd.service ]] ||
  fail "the service is not enabled"

echo "== add a controller login"
login=KALDORA-TEST-001
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" |
  runuser -u kaldora -- kaldora-dispatchd user add "$login" --config /etc/kaldora/dispatchd.conf
[[ $(stat -c '%U %a' /var/lib/kaldora/users) == "kaldora 600" ]] || fail "users file owner or mode"

echo "== run the service's command as kaldora"
# No systemd here: the unit's ExecStart, in its working directory, as its user. Port 0 instead
# of the configured 7575 (the command line overrides the file), so that the test meets no
# other server on this machine.
unit=/lib/systemd/system/kaldora-dispatchd.service
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
(
  cd /var/lib/kaldora
  umask 077  # as the unit's UMask
  exec setpriv --reuid=kaldora --regid=kaldora --init-groups --no-new-privs -- \
    "${command[@]}" --listen 127.0.0.1:0 2>"$work/server.log"
) &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  [[ -n $port ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/server.log"; fail "the server did not start"; }
  sleep 0.1
done
[[ -n $port ]] || fail "the server did not say where it listens"

call() {  # CLASS METHOD JSON-PARAMETERS
  curl -sS --max-time 10 -X POST -H 'Content-Type: text/plain;charset=UTF-8' \
    -H 'Accept: application/json' --data "{\"_parameters\":$3}" \
    "http://127.0.0.1:$port/datasnap/rest/$1/%22$2%22/"
}
answer=$(call TClass1 Auth "[\"$login\",\"$password\",0]")
[[ $answer == '{"result":["АВТОРИЗАЦИЯ ПРОЙДЕНА"]}' ]] || fail "login answered $answer"
answer=$(call TSendRequest SendReq "[\"$login/26244/0\",\"\",0]")
[[ $answer == *CONTENT* ]] || fail "live readings answered $answer"
grep -q "\"login\":\"$login\",\"method\":\"TClass1.Auth\".*\"outcome\":\"authorized\"" \
  /var/log/kaldora/audit.log || { cat /var/log/kaldora/audit.log; fail "no login in the audit log"; }
grep -q "$password" /var/log/kaldora/audit.log "$work/server.log" && fail "the password was logged"
[[ $(stat -c '%U %a' /var/log/kaldora/audit.log) == "kaldora 600" ]] || fail "audit log owner or mode"
logrotate --debug /etc/logrotate.d/kaldora-dispatchd 2>"$work/logrotate.log" ||
  { cat "$work/logrotate.log"; fail "logrotate refuses the rule"; }

# --- The console under Xvfb goes here: start the installed kaldora-console with a config in
# --- the user's folder, connect, log in, look at the live diagram. (To come with the console's
# --- installed paths.)

kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
[[ $status -eq 0 ]] || { cat "$work/server.log"; fail "the server stopped with status $status"; }

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kaldora-console kaldora-dispatchd \
  >"$work/apt-purge.log" || { cat "$work/apt-purge.log"; fail "apt-get purge"; }
installed=
left=$(find / -xdev \( -path /proc -o -path /sys -o -path /tmp -o -path /work -o -path "$PWD" \) -prune -o \
  \( -name '*kaldora*' -o -name 'БКС.wav' -o -user kaldora \) -print 2>/dev/null || true)
[[ -z $left ]] || fail "left after purge: $left"
getent passwd kaldora >/dev/null || fail "purge removed the kaldora user (policy keeps it)"

echo "package test passed in $(($(date +%s) - started)) s"
