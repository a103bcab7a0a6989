#!/usr/bin/env bash
# Builds the console and the dispatch server, starts the server with its
# built-in controller simulator on loopback, and starts the console against it.
# Closing the console stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kaldora-console kaldora-dispatchd

build=build/release
state="$build/run"
mkdir -p "$state"
login=KALDORA-DEMO-001          # the demo controller: sixteen characters
users="$state/users"

# First run: a random password for the demo login, stored only as a hash.
if [[ ! -s "$users" ]]; then
  password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)
  printf '%s\n' "$password" | "$build/server/kaldora-dispatchd" user add "$login" --users "$users"
  echo "--------------------------------------------------------------"
  echo " Demo controller login: $login"
  echo " Password (shown once, keep it): $password"
  echo "--------------------------------------------------------------"
fi

# The console's settings: login, second display text, server host, first
# display text; CR LF line ends.
config="$build/console/config"
if [[ ! -f "$config" ]]; then
  printf '%s\r\n%s\r\n%s\r\n%s\r\n' "$login" "ул. Лесная, 7" "127.0.0.1" "Котельная №1" > "$config"
fi

"$build/server/kaldora-dispatchd" --listen 127.0.0.1:7575 --users "$users" \
  --audit-log "$state/audit.log" --sim-control 127.0.0.1:7576 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/7575) 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "The dispatch server did not start (is port 7575 in use?)" >&2
    exit 1
  fi
  sleep 0.2
done

"$build/console/kaldora-console"
