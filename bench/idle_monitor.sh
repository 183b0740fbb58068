#!/usr/bin/env bash
# Whole-process cost of the idle monitor: CPU share of one core and resident memory over a run,
# with a private audio server, about 200 processes running and no meeting. For scale, the same is
# measured for a shell loop that polls pactl and ps every 2 s.
# Usage: bench/idle_monitor.sh [build dir] [seconds]
set -euo pipefail
build=${1:-build/default}
seconds=${2:-60}
work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/native
load-module module-null-source source_name=idle_mic
set-default-source idle_mic
PA
HOME=$work XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work pulseaudio -n -F "$work/server.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/native
sleep 1

running=$(ls /proc | grep -c '^[0-9]')
for _ in $(seq $((200 > running ? 200 - running : 0))); do sleep 3600 & pids+=($!); done

ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) of a process and its reaped children, from /proc/PID/stat.
cpu() { awk -v t="$ticks" '{ sub(/.*\) /, ""); print ($12 + $13 + $14 + $15) / t }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

measure() {  # name pid
    local start end peak=0 r
    start=$(cpu "$2")
    for _ in $(seq "$seconds"); do
        r=$(rss "$2"); [ "$r" -gt "$peak" ] && peak=$r
        sleep 1
    done
    end=$(cpu "$2")
    awk -v n="$1" -v a="$start" -v b="$end" -v s="$seconds" -v p="$peak" \
        'BEGIN { printf "%s: %.3f %% of one core over %d s, peak resident %d KiB\n", n, (b - a) / s * 100, s, p }'
}

"$build/meeting-monitor" > "$work/lines" 2> "$work/errors" &
monitor=$!
pids+=($monitor)
sleep 3  # past start-up
echo "processes running: $(ls /proc | grep -c '^[0-9]')"
measure meeting-monitor "$monitor"
echo "lines written: $(wc -l < "$work/lines"), bytes on standard error: $(wc -c < "$work/errors")"

bash -c 'while :; do pactl list short sources >/dev/null; ps -e >/dev/null; sleep 2; done' &
poller=$!
pids+=($poller)
sleep 3
measure "pactl+ps poll loop" "$poller"
