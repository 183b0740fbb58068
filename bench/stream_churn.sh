#!/usr/bin/env bash
# What a client that churns its recording streams costs the monitor while a meeting goes on: a
# stand-in Zoom records from a private audio server, and another client replaces 4 recording
# streams every 10 ms (bench/stream_churn). The monitor's CPU per second, from its threads'
# schedstat, in windows with and without the churn, and the lines it wrote: one meeting_start,
# and nothing while the churn goes on.
# Usage: bench/stream_churn.sh [monitor binary...]   (default: build/default/meeting-monitor)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helpers=$here/../build/bench/bench
windows=${WINDOWS:-5}
window=${WINDOW:-10}
[ $# -gt 0 ] || set -- build/default/meeting-monitor
[ -x "$helpers/stream_churn" ] || { echo "missing $helpers/stream_churn: build the bench preset" >&2; exit 2; }

source "$here/../scripts/lib/private-audio.sh"
private_audio_scene churn_mic

GIO_LAUNCHED_DESKTOP_FILE=$here/../tests/fixtures/Zoom.desktop sh -c \
    'export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec pacat --record --device=churn_mic >/dev/null' &
zoom=$!
pids+=($zoom)

threads_ns() {
    local sum=0 t ns
    for t in /proc/"$1"/task/*/schedstat; do
        read -r ns _ < "$t" && sum=$((sum + ns))
    done
    echo "$sum"
}
# The monitor's CPU in ms per second, one number per window.
windows_of() {
    local i before after
    for i in $(seq "$windows"); do
        before=$(threads_ns "$1")
        sleep "$window"
        after=$(threads_ns "$1")
        awk -v b="$before" -v a="$after" -v w="$window" 'BEGIN { printf "%.3f\n", (a - b) / 1e6 / w }'
    done
}
summary() {
    sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3f ms/s median, %.3f-%.3f over %d windows of '"$window"' s\n", m, v[1], v[NR], NR }'
}

n=0
for binary in "$@"; do
    n=$((n + 1))
    "$binary" > "$work/lines$n" 2>/dev/null &
    monitor=$!
    pids+=($monitor)
    sleep 3
    echo "$binary"
    echo "  meeting on, no churn: $(windows_of "$monitor" | summary)"
    before=$(wc -l < "$work/lines$n")
    "$helpers/stream_churn" 4 &
    churn=$!
    pids+=($churn)
    sleep 2
    echo "  meeting on, 100 new streams a second: $(windows_of "$monitor" | summary)"
    kill "$churn"
    wait "$churn" 2>/dev/null || true
    sleep 3
    echo "  lines: $(tr '\n' ' ' < "$work/lines$n")"
    echo "  lines while churning: $(($(wc -l < "$work/lines$n") - before))"
    kill "$monitor"
    wait "$monitor" 2>/dev/null || true
done
