#!/bin/bash
# CPU of a console that monitors: the Release kaldora-console under Xvfb, logged in to the
# Release kaldora-dispatchd with its built-in simulator, polling as an operator leaves it.
# Prints the console's CPU time and wake-ups per thread, then in all (from the scheduler's
# nanosecond counters) and as a share of one core over the measured time, and leaves a
# screenshot when asked.
#
# The console calls port 7575 as installed; the script runs in a network namespace of its
# own (root or user namespaces), so that no other server on this machine is reached.
#
#   bench/view/monitoring-cpu.sh [--build DIR] [--seconds N] [--screenshot FILE.png]
#                                [--perf FILE.data]   (a perf profile of the measured time)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build/release"
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --screenshot) screenshot="$(realpath -m "$2")"; shift 2 ;;
    --perf) profile="$(realpath -m "$2")"; shift 2 ;;
    --inside) inside=yes; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "${inside:-}" ]; then
  exec unshare --net --map-root-user -- "$0" --inside --build "$build" --seconds "$seconds" \
    ${screenshot:+--screenshot "$screenshot"} ${profile:+--perf "$profile"}
fi
for tool in Xvfb xdotool ip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
ip link set lo up

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

login=K1
password=bench-password-1
echo "$password" | "$build/server/kaldora-dispatchd" user add "$login" --users "$work/users" >/dev/null 2>&1
"$build/server/kaldora-dispatchd" --listen 127.0.0.1:7575 --users "$work/users" \
  --audit-log "$work/audit.log" --audit-reads --history-db none 2>"$work/server.log" &
pids+=($!)

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# A copy of the console, so that settings left beside the build's (by scripts/run.sh) are not read.
mkdir -p "$work/bin"
cp "$build/console/kaldora-console" "$build/console/"*.wav "$work/bin/"
mkdir -p "$work/home/.config/kaldora"
printf '%s\r\n' "$login" "ул. Лесная, 7" 127.0.0.1 "Котельная" >"$work/home/.config/kaldora/config"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANG=C.UTF-8 \
  "$work/bin/kaldora-console" >"$work/console.log" 2>&1 &
console=$!
pids+=("$console")

window() {  # [KNOWN-ID...]: a visible console window other than those
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --class aldora 2>/dev/null); do
      [[ " $* " == *" $id "* ]] || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
main=$(window) || { cat "$work/console.log"; echo "no console window" >&2; exit 1; }
xdotool mousemove --window "$main" 1040 687 click 1  # the status panel connects
auth=$(window "$main") || { cat "$work/console.log"; echo "no authorization window" >&2; exit 1; }
xdotool mousemove --window "$auth" 264 43 click 1
xdotool type --delay 20 "$password"
xdotool mousemove --window "$auth" 432 43 click 1
reads() { grep -c 'TSendRequest.SendReq' "$work/audit.log" || true; }
for _ in $(seq 600); do [ "$(reads)" -ge 3 ] && break; sleep 0.1; done
[ "$(reads)" -ge 3 ] || { cat "$work/console.log"; echo "the console does not poll" >&2; exit 1; }
sleep 10  # settled: every window drawn once

threads() {  # per thread: id, name, ns on a CPU, times it went to sleep of its own accord
  for task in /proc/"$console"/task/*; do
    printf '%s %s %s %s\n' "${task##*/}" "$(tr ' ' '_' <"$task/comm")" \
      "$(cut -d' ' -f1 "$task/schedstat")" "$(awk '/^voluntary_ctxt/ {print $2}' "$task/status")"
  done | sort
}
threads >"$work/threads0"; r0=$(reads)
if [ -n "${profile:-}" ]; then
  perf record -F 20000 -g -p "$console" -o "$profile" -- sleep "$seconds" 2>/dev/null
else
  sleep "$seconds"
fi
threads >"$work/threads1"; r1=$(reads)
# A thread that ended meanwhile is left out; one that started counts from zero.
join -a 2 -e 0 -o 2.1,2.2,1.3,2.3,1.4,2.4 "$work/threads0" "$work/threads1" |
  awk -v s="$seconds" '{printf "  %-8s %-18s %8.2f ms  %6.0f wake-ups a minute\n", $1, $2, ($4 - $3) / 1e6, ($6 - $5) * 60 / s}'
used=$(join -a 2 -e 0 -o 1.3,2.3 "$work/threads0" "$work/threads1" | awk '{sum += $2 - $1} END {printf "%d\n", sum}')
printf 'console CPU over %s s: %.1f ms (%.1f ms a minute), %.3f %% of a core; %s reads answered\n' \
  "$seconds" "$(echo "$used / 1000000" | bc -l)" "$(echo "$used * 60 / $seconds / 1000000" | bc -l)" \
  "$(echo "100 * $used / 1000000000 / $seconds" | bc -l)" "$((r1 - r0))"
if [ -n "${screenshot:-}" ]; then
  command -v import >/dev/null || { echo "import (ImageMagick) is missing" >&2; exit 1; }
  import -window root "$screenshot"
fi
