#!/bin/bash
# Side by side: kaldora-dispatchd (Release) answering live-readings reads, against nginx serving
# the very same answer bytes as a static file, under one wrk with keep-alive clients. Prints
# the median of three rounds per client count and the median of the rounds' ratios to nginx,
# plain and with --audit-reads on a real file. Each round measures nginx and both servers one
# right after the other, so that the load of a shared machine falls on all of them alike.
#
# With --tls, both speak TLS only (one self-signed certificate, made by the server's own
# tls-selfsigned; wrk keeps each connection's session).
#
#   bench/server/compare-nginx.sh [--build DIR] [--seconds N] [--rounds N] [--clients "16 1000"]
#                                 [--tls]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/release"
seconds=10
rounds=3
clients="16 1000"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --tls) tls=yes; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
server="$build/server/kaldora-dispatchd"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install $tool)" >&2; exit 1; }
done
[ -x "$server" ] || { echo "no $server; build it: cmake --build --preset release --target kaldora-dispatchd" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

login=BENCH
password=bench-password
echo "$password" | "$server" user add "$login" --users "$work/users" >/dev/null 2>&1
scheme=http
tls_options=()
if [ -n "${tls:-}" ]; then
  scheme=https
  "$server" tls-selfsigned --out "$work/tls" --host 127.0.0.1 >/dev/null
  tls_options=(--tls-cert "$work/tls/dispatchd.crt" --tls-key "$work/tls/dispatchd.key")
fi

# start_server AUDIT-LOG [OPTION...]: sets server_port and server_pid.
start_server() {
  local log="$1"
  shift
  "$server" --listen 127.0.0.1:0 --users "$work/users" --max-connections-per-peer 4000 \
    --audit-log "$log" "${tls_options[@]}" "$@" 2>"$log.err" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    server_port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log.err")"
    [ -n "$server_port" ] && return
    sleep 0.1
  done
  echo "the server did not start:" >&2; cat "$log.err" >&2; exit 1
}

path='/datasnap/rest/TSendRequest/%22SendReq%22/'
call() {  # call PORT METHOD-PATH BODY [PRAGMA] -> response body
  curl -sS ${tls:+--cacert "$work/tls/dispatchd.crt"} -X POST "$scheme://127.0.0.1:$1$2" \
    -H 'Content-Type: application/json' \
    ${4:+-H "Pragma: $4"} --data-binary "$3"
}

# login PORT LUA-FILE: an authorized session on that server, as a console reads with after its
# login, written into a wrk script that reads with it.
body="{\"_parameters\":[\"$login/26244/0\",\"\",0]}"
login_into() {
  local headers session
  headers="$(curl -sS ${tls:+--cacert "$work/tls/dispatchd.crt"} -D - -o /dev/null -X POST \
    "$scheme://127.0.0.1:$1/datasnap/rest/TClass1/%22Auth%22/" \
    --data-binary "{\"_parameters\":[\"$login\",\"$password\",0]}")"
  session="$(printf '%s' "$headers" | tr -d '\r' | sed -n 's/^[Pp]ragma: dssession=\([0-9a-f]*\).*/\1/p')"
  [ -n "$session" ] || { echo "no session from Auth:" >&2; echo "$headers" >&2; exit 1; }
  cat >"$2" <<EOL
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Pragma"] = "dssession=$session"
EOL
  call "$1" "$path" "$body" "dssession=$session"
}

# Both servers run through all rounds (an idle one costs nothing).
start_server "$work/audit.log"
plain_port=$server_port
login_into "$plain_port" "$work/plain.lua" >"$work/answer.json"
start_server "$work/audit-reads.log" --audit-reads
audit_port=$server_port
login_into "$audit_port" "$work/audit.lua" >/dev/null
grep -q CONTENT "$work/answer.json" || { echo "unexpected answer:" >&2; cat "$work/answer.json" >&2; exit 1; }

# nginx: the answer file at the same (decoded) path; a POST to a static file is answered 405,
# which is turned into the file's 200.
mkdir -p "$work/www/datasnap/rest/TSendRequest/\"SendReq\"" "$work/nginx"
cp "$work/answer.json" "$work/www/datasnap/rest/TSendRequest/\"SendReq\"/index.json"
chmod -R a+rX "$work/www" && chmod a+x "$work"  # nginx's workers may run as another user
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$nginx_port${tls:+ ssl};
    ${tls:+ssl_certificate $work/tls/dispatchd.crt; ssl_certificate_key $work/tls/dispatchd.key;}
    root $work/www;
    index index.json;
    default_type application/json;
    location / { error_page 405 =200 \$uri; }
  }
}
EOF

# rate URL CLIENTS LUA-FILE -> requests/s of one round
rate() {
  wrk -t2 -c"$2" -d"${seconds}s" -s "$3" "$1" |
    awk '/^Requests\/sec/ {print $2} /Non-2xx|Socket errors/ {print "errors: " $0 > "/dev/stderr"}'
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.err" &
pids+=($!)
nginx_pid=$!
for _ in $(seq 50); do
  curl -s ${tls:+--cacert "$work/tls/dispatchd.crt"} -o /dev/null "$scheme://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done
call "$nginx_port" "$path" "$body" >"$work/nginx-answer.json"
cmp -s "$work/nginx-answer.json" "$work/answer.json" ||
  { echo "nginx does not serve the same bytes:" >&2; head -c 300 "$work/nginx-answer.json" >&2; exit 1; }

printf 'answer: %s bytes; %s rounds of %s s per figure, median; wrk -t2; %s\n' \
  "$(wc -c <"$work/answer.json")" "$rounds" "$seconds" "$([ -n "${tls:-}" ] && echo TLS || echo plain HTTP)"
printf "%-8s %-14s %12s %12s %7s\n" clients mode "nginx req/s" "dispatchd" ratio
for c in $clients; do
  nginx_rates=() plain_rates=() audit_rates=() plain_ratios=() audit_ratios=()
  for _ in $(seq "$rounds"); do
    n="$(rate "$scheme://127.0.0.1:$nginx_port$path" "$c" "$work/plain.lua")"
    p="$(rate "$scheme://127.0.0.1:$plain_port$path" "$c" "$work/plain.lua")"
    a="$(rate "$scheme://127.0.0.1:$audit_port$path" "$c" "$work/audit.lua")"
    nginx_rates+=("$n") plain_rates+=("$p") audit_rates+=("$a")
    plain_ratios+=("$(echo "$p / $n" | bc -l)") audit_ratios+=("$(echo "$a / $n" | bc -l)")
  done
  n="$(printf '%s\n' "${nginx_rates[@]}" | median)"
  printf '%-8s %-14s %12.0f %12.0f %7.2f\n' "$c" plain "$n" \
    "$(printf '%s\n' "${plain_rates[@]}" | median)" "$(printf '%s\n' "${plain_ratios[@]}" | median)"
  printf '%-8s %-14s %12.0f %12.0f %7.2f\n' "$c" audit-reads "$n" \
    "$(printf '%s\n' "${audit_rates[@]}" | median)" "$(printf '%s\n' "${audit_ratios[@]}" | median)"
done
