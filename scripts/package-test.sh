#!/usr/bin/env bash
# Builds both Debian packages, installs them on this machine, runs the installed server as the
# service would, logs in over HTTP, starts the installed console under Xvfb and logs in as an
# operator does; then the same over TLS set up as the README tells administrators; and purges
# the packages again, checking that nothing is left but what Debian policy keeps (the kaldora
# user and group). The console's screenshots are kept in build/package/console-*.png.
#
# Needs root and a machine without Kaldora installed: it installs and purges system packages.
# The server runs in a network namespace of its own, on the configured port 7575 that the
# console calls, so that it meets no other server on this machine.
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
console=
xvfb=
work=$(mktemp -d)
cleanup() {
  for pid in $console $xvfb $server; do kill "$pid" 2>/dev/null || true; done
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
# As an administrator does: as root, naming no file; the service's users file is meant.
printf '%s\n' "$password" | kaldora-dispatchd user add "$login"
[[ $(stat -c '%U:%G %a' /var/lib/kaldora/users) == "kaldora:kaldora 600" ]] ||
  fail "users file owner or mode: $(stat -c '%U:%G %a' /var/lib/kaldora/users)"

unit=/lib/systemd/system/kaldora-dispatchd.service
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
# No systemd here: the unit's ExecStart, in its working directory, as its user, in a network
# namespace of its own with only loopback. Reads are audited too: they show the console polls.
start_server() {
  (
    cd /var/lib/kaldora
    umask 077  # as the unit's UMask
    exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
      setpriv --reuid=kaldora --regid=kaldora --init-groups --no-new-privs -- \
      "${command[@]}" --audit-reads 2>"$work/server.log"
  ) &
  server=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
    [[ -n $port ]] && return 0
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log"; fail "the server did not start"; }
    sleep 0.1
  done
  fail "the server did not say where it listens"
}
stop_server() {
  kill -TERM "$server"
  local status=0
  wait "$server" || status=$?
  server=
  [[ $status -eq 0 ]] || { cat "$work/server.log"; fail "the server stopped with status $status"; }
}
# Runs a command in the server's network namespace.
inside() { nsenter --net="/proc/$server/ns/net" -- "$@"; }
authorized() {
  grep "\"login\":\"$login\",\"method\":\"TClass1.Auth\".*\"outcome\":\"authorized\"" \
    /var/log/kaldora/audit.log
}

call() {  # SCHEME CLASS METHOD JSON-PARAMETERS [CURL-OPTION...]
  inside curl -sS --max-time 10 "${@:5}" -X POST -H 'Content-Type: text/plain;charset=UTF-8' \
    -H 'Accept: application/json' --data "{\"_parameters\":$4}" \
    "$1://127.0.0.1:$port/datasnap/rest/$2/%22$3%22/"
}
check_calls() {  # SCHEME [CURL-OPTION...]
  local answer session
  local headers=build/package/auth-headers
  answer=$(call "$1" TClass1 Auth "[\"$login\",\"$password\",0]" "${@:2}" -D "$headers")
  [[ $answer == '{"result":["АВТОРИЗАЦИЯ ПРОЙДЕНА"]}' ]] || fail "login answered $answer"
  # Reads need the session the login authorized.
  session=$(tr -d '\r' <"$headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
  [[ -n $session ]] || fail "the login named no session: $(cat "$headers")"
  answer=$(call "$1" TSendRequest SendReq "[\"$login/26244/0\",\"\",0]" "${@:2}" \
    -H "Pragma: dssession=$session")
  [[ $answer == *CONTENT* ]] || fail "live readings answered $answer"
  authorized >/dev/null || { cat /var/log/kaldora/audit.log; fail "no login in the audit log"; }
}

window() {  # TENTHS [KNOWN-ID...]: a visible window of the console's other than those
  local id
  for _ in $(seq "$1"); do
    for id in $(xdotool search --onlyvisible --class aldora 2>/dev/null); do
      [[ " ${*:2} " == *" $id "* ]] || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# The installed console as an operator starts it, with nothing but its settings in a home of
# their own: connects, logs in, and is polled three times in the session that logged in.
# With a certificate it links over TLS, the certificate copied to the workstation as the README
# says. Leaves its screenshot in build/package/console-NAME.png.
operate() {  # NAME [SERVER-CERTIFICATE]
  local name=$1 home main auth live='' logins
  home=$(mktemp -d)
  mkdir -p "$home/.config/kaldora"
  # Login, second display text, server host, first display text, CR LF.
  printf '%s\r\n' "$login" "ул. Лесная, 7" 127.0.0.1 "Котельная" >"$home/.config/kaldora/config"
  if (($# > 1)); then
    cp "$2" "$home/.config/kaldora/dispatchd.crt"
    printf '%s\n' "protocol = https" "ca-file = $home/.config/kaldora/dispatchd.crt" \
      >"$home/.config/kaldora/console.conf"
  fi
  chown -R nobody:nogroup "$home"
  logins=$(authorized | wc -l)
  # exec: $! must be the console itself, not a shell around it, for the kill below.
  (
    exec nsenter --net="/proc/$server/ns/net" -- setpriv --reuid=nobody --regid=nogroup \
      --clear-groups -- env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" DISPLAY="$DISPLAY" \
      PATH=/usr/bin:/bin LANG=C.UTF-8 kaldora-console >"$work/console.log" 2>&1
  ) &
  console=$!
  main=$(window 600) || { cat "$work/console.log"; fail "no console window"; }
  # The status panel at the bottom right (client 864,672, 353x30) connects; a second click
  # would disconnect again. A window just mapped may not take a click yet.
  sleep 1
  xdotool mousemove --sync --window "$main" 1040 687 sleep 0.2 click 1
  auth=$(window 600 "$main") || { cat "$work/console.log"; fail "no authorization window"; }
  sleep 0.5
  # The password edit (168,32, 193x22), then "Подключение" (376,32, 112x22).
  xdotool mousemove --sync --window "$auth" 264 43 sleep 0.2 click 1
  xdotool type --delay 20 "$password"
  sleep 0.5
  xdotool mousemove --sync --window "$auth" 432 43 sleep 0.2 click 1
  for _ in $(seq 900); do
    if (($(authorized | wc -l) > logins)); then
      session=$(authorized | tail -n 1 | sed -n 's/.*"session":"\([0-9a-f]*\)".*/\1/p')
      if (($(grep -c "\"session\":\"$session\".*TSendRequest.SendReq" /var/log/kaldora/audit.log) >= 3)); then
        live=yes
        break
      fi
    fi
    kill -0 "$console" 2>/dev/null || { cat "$work/console.log"; fail "the console ended"; }
    sleep 0.1
  done
  if [[ -z $live ]]; then
    import -window root "build/package/console-$name-failed.png"
    tail -n 5 /var/log/kaldora/audit.log
    cat "$work/console.log"
    fail "no live readings; screenshot build/package/console-$name-failed.png"
  fi
  sleep 1  # the last reply drawn
  import -window root "build/package/console-$name.png"
  echo "console logged in and polling; screenshot build/package/console-$name.png"
  kill "$console"
  wait "$console" 2>/dev/null || true
  console=
  for _ in $(seq 20); do
    [[ -z $(xdotool search --class aldora 2>/dev/null) ]] && break
    sleep 0.1
  done
  [[ -z $(xdotool search --class aldora 2>/dev/null) ]] || fail "the console left a window behind"
  rm -rf "$home"
}

# A display of its own: Xvfb takes a free number and says which.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

echo "== plain HTTP on loopback: the service's command as kaldora, then the console"
start_server
check_calls http
grep -q "$password" /var/log/kaldora/audit.log "$work/server.log" && fail "the password was logged"
[[ $(stat -c '%U %a' /var/log/kaldora/audit.log) == "kaldora 600" ]] || fail "audit log owner or mode"
logrotate --debug /etc/logrotate.d/kaldora-dispatchd 2>"$work/logrotate.log" ||
  { cat "$work/logrotate.log"; fail "logrotate refuses the rule"; }
operate plain
stop_server

echo "== TLS as the README sets it up: tls-selfsigned, the configuration file, console.conf"
kaldora-dispatchd tls-selfsigned --out /etc/kaldora --host 127.0.0.1 >"$work/tls.log" 2>&1 ||
  { cat "$work/tls.log"; fail "tls-selfsigned"; }
[[ $(stat -c '%U:%G %a' /etc/kaldora/dispatchd.key) == "root:kaldora 640" ]] ||
  fail "key owner or mode: $(stat -c '%U:%G %a' /etc/kaldora/dispatchd.key)"
printf '%s\n' "tls-cert = /etc/kaldora/dispatchd.crt" "tls-key = /etc/kaldora/dispatchd.key" \
  >>/etc/kaldora/dispatchd.conf
start_server
check_calls https --cacert /etc/kaldora/dispatchd.crt
inside curl -sS --max-time 10 -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null &&
  fail "the TLS port answered plain HTTP"
operate tls /etc/kaldora/dispatchd.crt
stop_server
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=

echo "== purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kaldora-console kaldora-dispatchd \
  >"$work/apt-purge.log" || { cat "$work/apt-purge.log"; fail "apt-get purge"; }
installed=
# Where packages and their scripts put files; not home folders, where tools such as perf keep
# copies of binaries they profiled.
left=$(find /usr /etc /var /lib /opt /srv -xdev \( -path "$PWD" \) -prune -o \
  \( -name '*kaldora*' -o -name 'БКС.wav' -o -user kaldora \) -print 2>/dev/null || true)
[[ -z $left ]] || fail "left after purge: $left"
getent passwd kaldora >/dev/null || fail "purge removed the kaldora user (policy keeps it)"

echo "package test passed in $(($(date +%s) - started)) s"
