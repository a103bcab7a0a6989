#!/usr/bin/env bash
# Probes a kaldora-dispatchd as a hostile client would, on loopback, and prints one line per
# probe: "held" or "BROKE" with what was seen. Outside CI: the floods are in attack_bench.
#
#   scripts/hostile-probe.sh [path/to/kaldora-dispatchd]    (default: the Release build)
#
# Needs curl, openssl and python3. Exits 1 when a probe broke.
set -uo pipefail
cd "$(dirname "$0")/.."
server=$(realpath "${1:-build/release/server/kaldora-dispatchd}")
work=$(mktemp -d /tmp/kaldora-hostile.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
broke=0
verdict() {  # NAME OK(0/1) WHAT
  if (($2 == 0)); then
    printf 'held   %-44s %s\n' "$1" "$3"
  else
    printf 'BROKE  %-44s %s\n' "$1" "$3"
    broke=1
  fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

printf 'k-pass-1\n' | "$server" user add k1 --users "$work/users" >/dev/null
printf 'chief-pass\n' | "$server" user add chief --supervisor --users "$work/users" >/dev/null
port=$(free_port)
"$server" --listen "127.0.0.1:$port" --users "$work/users" --audit-log "$work/audit.log" \
  --history-db "sqlite:$work/history.db" >"$work/server.log" 2>&1 &
wait_port "$port" || { echo "the server did not start:"; cat "$work/server.log"; exit 1; }
base="http://127.0.0.1:$port"
rpc() {  # CLASS METHOD JSON-PARAMS [SESSION]
  curl -s -o "$work/body" -w '%{http_code}' -H "Content-Type: application/json" \
    ${4:+-H "Pragma: dssession=$4"} \
    --data "{\"_parameters\":$3}" "$base/datasnap/rest/$1/%22$2%22/"
}

# Reads need a login by default.
code=$(rpc TSendRequest SendReq '["k1/26244/0","",0]')
grep -q 'нужна авторизация' "$work/body"
verdict "read without a login" $? "HTTP $code: $(head -c 120 "$work/body")"

# A write with a repeated key is refused before it reaches a controller.
session=$(curl -s -D - -o /dev/null -H "Content-Type: application/json" \
  --data '{"_parameters":["k1","k-pass-1",0]}' "$base/datasnap/rest/TClass1/%22Auth%22/" |
  tr -d '\r' | sed -n 's/^Pragma: dssession=\([^,]*\).*/\1/Ip')
code=$(rpc TSendRequest SendReq \
  '["k1/26245/0","{\"id\":\"0\",\"resources\":[{\"id\":0,\"value\":9999}],\"resources\":[{\"id\":0,\"value\":60}]}",1]' \
  "$session")
((code != 200)) || ! grep -q '"result"' "$work/body"
verdict "write with a repeated key" $? "HTTP $code: $(head -c 100 "$work/body")"

# Transfer-Encoding that does not end in chunked: 400 and closed, no second request.
answer=$(printf 'POST /datasnap/rest/TClass1/%%22Auth%%22/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, identity\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n' |
  timeout 5 python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.stdin.buffer.read())
data = b""
while True:
    part = s.recv(65536)
    if not part: break
    data += part
print(data.count(b"HTTP/1.1 "), data.split(b"\r\n")[0].decode())' "$port")
[[ "$answer" == "1 HTTP/1.1 400"* ]]
verdict "Transfer-Encoding: chunked, identity" $? "answers, first: $answer"

# Dot-segment logins are refused by user add.
for login in . ..; do
  printf 'x-pass-12\n' | "$server" user add "$login" --users "$work/users" >/dev/null 2>&1
  verdict "user add '$login'" $((!$?)) "exit $(
    printf 'x-pass-12\n' | "$server" user add "$login" --users "$work/users" >/dev/null 2>&1
    echo $?
  )"
done

# A foreign Host on the web overview (DNS rebinding).
code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.example' "$base/")
((code != 200))
verdict "web overview with Host: evil.example" $? "HTTP $code"

# The journal's largest page.
token=$(curl -s -c "$work/jar" "$base/api/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
curl -s -b "$work/jar" -c "$work/jar" -H "X-CSRF-Token: $token" \
  --data 'login=chief&password=chief-pass' "$base/api/login" -o /dev/null
bytes=$(curl -s -b "$work/jar" "$base/api/journal?limit=2147483647" | wc -c)
((bytes < 1000000))
verdict "journal?limit=2147483647" $? "$bytes bytes"

kill %1 2>/dev/null
wait %1 2>/dev/null

# TLS: no CBC suites on 1.2; a key a group may read is refused.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
chmod 0600 "$work/key.pem"
tport=$(free_port)
"$server" --listen "127.0.0.1:$tport" --users "$work/users" --audit-log "$work/audit2.log" \
  --history-db none --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" >"$work/tls.log" 2>&1 &
wait_port "$tport" || { echo "the TLS server did not start:"; cat "$work/tls.log"; exit 1; }
for cipher in ECDHE-ECDSA-AES256-SHA ECDHE-ECDSA-AES128-SHA ECDHE-ECDSA-AES128-SHA256 ECDHE-ECDSA-AES256-SHA384; do
  echo | timeout 5 openssl s_client -connect "127.0.0.1:$tport" -tls1_2 -cipher "$cipher" \
    >/dev/null 2>&1
  verdict "TLS 1.2 offers $cipher" $((!$?)) ""
done
hsts=$(curl -sk -D - -o /dev/null "https://localhost:$tport/" --resolve "localhost:$tport:127.0.0.1" |
  grep -ci '^strict-transport-security')
((hsts == 1))
verdict "HSTS on the web overview under TLS" $? "header lines: $hsts"
kill %2 2>/dev/null
wait %2 2>/dev/null
chmod 0640 "$work/key.pem"
chgrp users "$work/key.pem" 2>/dev/null || true
timeout 5 "$server" --listen "127.0.0.1:$(free_port)" --users "$work/users" --history-db none \
  --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" >"$work/key.log" 2>&1
rc=$?
((rc != 0 && rc != 124))
verdict "TLS key readable by group users" $? "$(head -c 100 "$work/key.log")"

exit $broke
