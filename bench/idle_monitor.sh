#!/usr/bin/env bash
# What the idle monitor costs the machine, against a private audio server and with no meeting:
#  - CPU per 2 s cycle, to the nanosecond, with 200, 1,000 and 3,000 extra sleeping processes of
#    the user's, and what each further process adds;
#  - its private dirty memory (heap and stacks; the shared libraries' private share depends on
#    what else runs);
#  - whether it sends the audio server anything while nothing changes;
#  - CPU per cycle while the reader records beside a running Slack, which is no meeting;
#  - the delay from a change of the microphone to its line, over a number of trials;
#  - at 3,000: its threads, descriptors and the system calls of its quiet cycles; its cycle while
#    a process starts 50 threads a second; a cycle that walks every process (the monitor with
#    pidfds refused, which walks each cycle) against a bare walk of /proc; and the time from its
#    start to its first line, a recording Zoom running;
#  - for scale, the same idle work done by a shell loop polling pactl and ps and by a Python loop
#    reading /proc and calling pactl, measured in the same run, and the ratios; and the monitor's
#    cycle beside the shell loop, against a monitor in the same windows that sees no other process;
# The monitor's CPU comes from its threads' schedstat over each window, read without starting a
# process (it would look at any that started); the other programs' from `perf stat -e task-clock`,
# which counts every thread and child of the process, or without perf, from the threads' schedstat
# and the reaped children's times.
# The monitor's windows start halfway between its ticks and last a whole number of cycles.
#  - with Chromium and Firefox idle under a virtual display, 20 tabs each: CPU per cycle against
#    the same run's cycle without them, and against a monitor in the same windows that runs in a
#    pid namespace of its own and so sees no browser; the same while a page makes workers (new
#    thread ids all the time), and the system calls of the quiet cycles with the browsers idle;
# Usage: bench/idle_monitor.sh [build dir] [bench build dir] [windows] [seconds per window] [trials]
#        [parts: all, or browsers for the browser rows alone]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/default}
helpers=${2:-build/bench/bench}
windows=${3:-5}
window=${4:-10}
trials=${5:-30}
parts=${6:-all}
[ $((window % 2)) -eq 0 ] || { echo "seconds per window must be even" >&2; exit 2; }
for program in "$build/meeting-monitor" "$helpers/sleepers" "$helpers/proc_load"; do
    [ -x "$program" ] || { echo "missing $program: build the default and bench presets" >&2; exit 2; }
done

source "$here/../scripts/lib/private-audio.sh"
private_audio_scene idle_mic

have_perf=no
perf stat -e task-clock -x, -- true >/dev/null 2>&1 && have_perf=yes
ticks=$(getconf CLK_TCK)

# Nanoseconds of CPU that a process, its threads and its children use in the next $2 seconds.
cpu_ns() {
    if [ "$have_perf" = yes ]; then
        # A process that never ran in the window reads as not counted.
        perf stat -e task-clock -x, -p "$1" -- sleep "$2" 2>&1 >/dev/null |
            awk -F, '/task-clock/ { print ($1 ~ /^[0-9.]+$/ ? int($1 * 1e6) : 0) }'
    else
        local before after
        before=$(schedstat_ns "$1")
        sleep "$2"
        after=$(schedstat_ns "$1")
        echo $((after - before))
    fi
}
# The time on CPU of the live threads (exact) and of the reaped children (in clock ticks).
schedstat_ns() {
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do
        read -r ns _ < "$t" && sum=$((sum + ns))
    done
    awk -v s="$sum" -v t="$ticks" '{ sub(/.*\) /, ""); printf "%d\n", s + ($14 + $15) / t * 1e9 }' \
        "/proc/$1/stat"
}
# Private dirty memory in KiB: in all, and of it what is the process's own (heap, stacks and other
# anonymous memory), apart from the shared libraries' relocated data.
# A file's pages not yet written back, such as a freshly built binary's, show as private dirty
# while one process maps them, though they are the page cache's; only the anonymous part of each
# mapping's private dirty pages is counted.
dirty_kib() {
    awk 'function add() { d = dirty < anon ? dirty : anon; all += d; if (own) mine += d }
         /^[0-9a-f]+-[0-9a-f]+ / { add(); dirty = anon = 0; own = NF < 6 || $6 ~ /^\[/ }
         /^Private_Dirty/ { dirty = $2 }
         /^Anonymous/ { anon = $2 }
         END { add(); printf "%d KiB (%d KiB own)", all, mine }' "/proc/$1/smaps"
}
processes() { ls /proc | grep -c '^[0-9]'; }

# Median and range of the numbers on standard input, in the format given (one %f each).
summary() {
    sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf f " median, " f "-" f " over %d windows\n", m, v[1], v[NR], NR }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

start_sleepers() {  # count
    coproc SLEEPERS { exec "$helpers/sleepers" "$1"; }
    pids+=($SLEEPERS_PID)
    read -r _ started <&"${SLEEPERS[0]}"
    sleepers=$SLEEPERS_PID
}
stop_sleepers() { kill "$sleepers"; wait "$sleepers" 2>/dev/null || true; }

"$build/meeting-monitor" > "$work/lines" 2> "$work/errors" &
monitor=$!
launched=$(date +%s%N)
pids+=($monitor)

# The monitor looks at every process that starts, so what measures it starts none while it
# measures: it sleeps on a FIFO that never has data, reads the clock from the shell, and sums the
# CPU time of the monitor's threads (their schedstat, in ns) with the shell's own builtins.
mkfifo "$work/nap"
exec {nap}<>"$work/nap"
nap_ns() {  # nanoseconds
    local us=$(($1 / 1000)) fraction
    printf -v fraction '%06d' $((us % 1000000))
    read -r -t "$((us / 1000000)).$fraction" -u "$nap" _ || true
}
now_ns() { REPLY=$((10#${EPOCHREALTIME/./} * 1000)); }
threads_ns() {
    local sum=0 t ns
    for t in /proc/"$1"/task/*/schedstat; do
        read -r ns _ < "$t" && sum=$((sum + ns))
    done
    REPLY=$sum
}

# Sleeps until halfway between two of the monitor's ticks, which fall every 2 s from its start (or
# from the start given).
to_mid_cycle() {
    now_ns
    local phase=$(((REPLY - ${1:-$launched}) % 2000000000))
    nap_ns $(((3000000000 - phase) % 2000000000))
}

# ms of CPU per cycle of a process in each of the windows, one per line; the monitor's unless a pid
# and its start (date +%s%N) are given. With a third pid and a file, that process's over the very
# same windows goes to the file.
monitor_windows() {
    local pid=${1:-$monitor} start=${2:-$launched} beside=${3:-} i before per other
    for ((i = 0; i < windows; ++i)); do
        to_mid_cycle "$start"
        threads_ns "$pid"
        before=$REPLY
        [ -z "$beside" ] || { threads_ns "$beside"; other=$REPLY; }
        nap_ns $((window * 1000000000))
        threads_ns "$pid"
        per=$(((REPLY - before) / (window / 2)))
        printf '%d.%06d\n' $((per / 1000000)) $((per % 1000000))
        [ -z "$beside" ] || {
            threads_ns "$beside"
            per=$(((REPLY - other) / (window / 2)))
            printf '%d.%06d\n' $((per / 1000000)) $((per % 1000000)) >> "$4"
        }
    done
}

# Milliseconds from the monitor's start to its first line, over 5 starts, a recording Zoom running.
first_line_ms() {
    GIO_LAUNCHED_DESKTOP_FILE=$here/../tests/fixtures/Zoom.desktop sh -c \
        'export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec pacat --record --device=idle_mic' \
        >/dev/null 2>&1 &
    local zoom=$! trial begin
    pids+=($zoom)
    sleep 2
    for trial in 1 2 3 4 5; do
        begin=$(date +%s%N)
        coproc FIRST { exec "$build/meeting-monitor" 2>/dev/null; }
        read -r _ <&"${FIRST[0]}"
        echo $((($(date +%s%N) - begin) / 1000000))
        kill "$FIRST_PID"
        wait "$FIRST_PID" 2>/dev/null || true
    done
    kill "$zoom"
}

# The system calls of 5 quiet cycles of a process, by call, and the paths they name.
quiet_calls() {  # pid start
    to_mid_cycle "$2"
    timeout 10 strace -f -qq -p "$1" -o "$work/quiet" 2>/dev/null || true
    echo "  system calls of 5 quiet cycles: $(grep -c . "$work/quiet"), failed: $(grep -c ' = -1 ' "$work/quiet" || true), by call:" \
        "$(sed -E 's/^[0-9]+ +//; s/\(.*//' "$work/quiet" | sort | uniq -c | sort -rn | awk '{ printf "%s %s, ", $2, $1 }')"
    echo "  their paths: $(grep -oE '"/[^"]*"' "$work/quiet" | sed -E 's#/proc/[0-9]+/#/proc/N/#' | sort | uniq -c | sort -rn | awk '{ printf "%s %s, ", $2, $1 }')"
}

at_3000() {
    echo "  threads: $(ls "/proc/$monitor/task" | wc -l), descriptors: $(ls "/proc/$monitor/fd" | wc -l)," \
        "private dirty memory: $(dirty_kib "$monitor")"
    if command -v strace >/dev/null; then quiet_calls "$monitor" "$launched"; fi
    "$helpers/proc_load" threads 50 &
    local churn=$!
    pids+=($churn)
    sleep 3
    monitor_windows > "$work/busy"
    kill "$churn"
    echo "  quiet cycle while a process starts 50 threads a second: $(summary '%.3f ms/cycle' < "$work/busy")"

    "$helpers/proc_load" walk &
    local walker=$!
    pids+=($walker)
    sleep 1
    local walk_ns
    walk_ns=$(cpu_ns "$walker" $((windows * window)))
    kill "$walker"
    local walk_ms
    walk_ms=$(awk -v n="$walk_ns" -v c=$((windows * window / 2)) 'BEGIN { printf "%.3f", n / c / 1e6 }')
    echo "  a bare walk of /proc: $walk_ms ms/walk"
    if command -v strace >/dev/null; then
        strace -f -qq --seccomp-bpf -o /dev/null -e trace=pidfd_open -e inject=pidfd_open:error=ENOSYS \
            "$build/meeting-monitor" >/dev/null 2>&1 &
        local tracer=$! walking_start
        walking_start=$(date +%s%N)
        pids+=($tracer)
        sleep 4
        local walking
        walking=$(support_child "$tracer")
        monitor_windows "$walking" "$walking_start" > "$work/walking"
        # The tracer outlives a signal while its program runs.
        kill "$walking"
        wait "$tracer" 2>/dev/null || true
        echo "  a cycle that walks every process: $(summary '%.3f ms/cycle' < "$work/walking"), " \
            "$(ratio "$(median < "$work/walking")" "$walk_ms")× the bare walk"
    fi
    echo "  first line from the start, a recording Zoom running: $(first_line_ms | summary '%.0f ms')"
}

# The traced program: the tracer's only child.
support_child() { cat "/proc/$1/task/$1/children" | awk '{ print $1 }'; }

# A monitor in a pid namespace of its own, run with the command given before it (env settings, or
# none): it sees no process but itself, yet shares the machine and the audio server. Sets blind to
# its pid, or to nothing where no pid namespace can be had.
start_blind() {
    blind=""
    local own_pids=$here/../tests/support/own_pids wrapper i
    "$own_pids" sh -c '[ $$ = 1 ]' 2>/dev/null || return 0
    "$own_pids" "$@" "$build/meeting-monitor" >/dev/null 2>&1 &
    wrapper=$!
    pids+=($wrapper)
    # The wrapper tries its namespace on a child of its own first, then starts the monitor.
    for i in $(seq 100); do
        blind=$(support_child "$wrapper" 2>/dev/null) || blind=""
        [ -n "$blind" ] && [ "$(cat "/proc/$blind/comm" 2>/dev/null)" = meeting-monitor ] && return 0
        blind=""
        sleep 0.05
    done
}

# The first process of a pid namespace takes no signal it has no handler for, and the wrapper
# waits on it without passing one on: only a kill ends it.
stop_blind() { [ -z "$blind" ] || kill -KILL "$blind" 2>/dev/null || true; }

# The watcher's ratio, in the windows of file $1, to the cycle of the monitor beside it that sees
# none of what is measured (the browsers, the loop's processes), in the same windows (file $2);
# nothing where there is no such monitor.
beside_blind() {
    [ -s "$work/$2" ] || return 0
    printf ', %s× the monitor beside it that sees none (%.3f ms/cycle)' \
        "$(ratio "$(median < "$work/$1")" "$(median < "$work/$2")")" "$(median < "$work/$2")"
}

# Chromium and Firefox idle on 20 local pages each, in a home of their own that a monitor of its
# own looks at; then a page in Chromium that starts and ends a worker every 30 ms.
browser_rows() {
    local home=$work/home pages=$work/pages url i
    mkdir -p "$home/.mozilla/firefox/bench.profile" "$pages" "$home/runtime"
    chmod 700 "$home/runtime"
    printf '[Profile0]\nName=bench\nIsRelative=1\nPath=bench.profile\nDefault=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n' \
        > "$home/.mozilla/firefox/profiles.ini"
    printf 'user_pref("browser.shell.checkDefaultBrowser", false);\n' > "$home/.mozilla/firefox/bench.profile/user.js"
    local urls=()
    for i in $(seq 20); do
        printf '<!doctype html><title>Page %d</title><p>Nothing happens on page %d.</p>\n' "$i" "$i" > "$pages/$i.html"
        urls+=("file://$pages/$i.html")
    done
    cat > "$pages/workers.html" <<'HTML'
<!doctype html><title>Workers</title><script>
const code = URL.createObjectURL(new Blob(["postMessage(1)"], { type: "text/javascript" }));
setInterval(() => { const w = new Worker(code); w.onmessage = () => w.terminate(); }, 30);
</script>
HTML
    if [ ! -x /usr/bin/Xvfb ] || [ ! -x /usr/bin/chromium ] || [ ! -x /usr/bin/firefox-esr ]; then
        echo "browser rows skipped: they need Xvfb, chromium and firefox-esr"
        return
    fi
    exec {display}> >(cat > "$work/display")
    Xvfb -displayfd "$display" -nolisten tcp -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec {display}>&-
    for i in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
    local env=(env HOME="$home" XDG_CONFIG_HOME= XDG_RUNTIME_DIR="$home/runtime" DISPLAY=":$(head -1 "$work/display")")
    "${env[@]}" "$build/meeting-monitor" > "$work/browser-lines" 2>&1 &
    local watcher=$! watcher_start
    watcher_start=$(date +%s%N)
    pids+=($watcher)
    # A monitor in a pid namespace of its own sees no browser, yet shares the machine with them: the
    # browsers' own load (caches, memory, the scheduler) slows every program a little, so the part
    # of the watcher's cycle that its browsers cost is what it costs beyond this one's, measured in
    # the same windows.
    start_blind "${env[@]}"
    : > "$work/blind-bare" && : > "$work/blind" && : > "$work/blind-workers"
    sleep 4
    monitor_windows "$watcher" "$watcher_start" "$blind" "$work/blind-bare" > "$work/bare"
    "${env[@]}" chromium --no-sandbox --no-first-run --no-default-browser-check --password-store=basic \
        --disable-gpu "${urls[@]}" >"$work/chromium.log" 2>&1 &
    pids+=($!)
    "${env[@]}" firefox-esr --no-remote -profile "$home/.mozilla/firefox/bench.profile" "${urls[@]}" \
        >"$work/firefox.log" 2>&1 &
    pids+=($!)
    sleep 60  # both started, their pages loaded and their sessions saved
    monitor_windows "$watcher" "$watcher_start" "$blind" "$work/blind" > "$work/browsers"
    echo "meeting-monitor, no browser: $(summary '%.3f ms/cycle' < "$work/bare")"
    echo "  Chromium and Firefox idle, 20 tabs each ($(processes) processes in all): $(summary '%.3f ms/cycle' < "$work/browsers")," \
        "$(ratio "$(median < "$work/browsers")" "$(median < "$work/bare")")× without them$(beside_blind browsers blind)"
    if command -v strace >/dev/null; then quiet_calls "$watcher" "$watcher_start"; fi
    "${env[@]}" chromium --no-sandbox --no-first-run --password-store=basic --disable-gpu \
        "file://$pages/workers.html" >>"$work/chromium.log" 2>&1
    sleep 5
    monitor_windows "$watcher" "$watcher_start" "$blind" "$work/blind-workers" > "$work/workers"
    echo "  the same, a page making workers: $(summary '%.3f ms/cycle' < "$work/workers")," \
        "$(ratio "$(median < "$work/workers")" "$(median < "$work/bare")")× without browsers$(beside_blind workers blind-workers)"
    if [ -n "$blind" ]; then
        echo "  a monitor beside it that sees no browser: $(summary '%.3f ms/cycle' < "$work/blind-bare") before they started," \
            "$(summary '%.3f ms/cycle' < "$work/blind") while they were idle"
    else
        echo "  no monitor beside it that sees no browser: no pid namespace of its own here"
    fi
    echo "  private dirty memory: $(dirty_kib "$watcher"), lines written: $(wc -l < "$work/browser-lines")"
    stop_blind
}

if [ "$parts" = browsers ]; then
    browser_rows
    exit 0
fi

echo "CPU from: the monitor's schedstat; the others' $([ "$have_perf" = yes ] && echo "perf task-clock" || echo "schedstat")"
declare -A per_cycle
for extra in 200 1000 3000; do
    start_sleepers "$extra"
    sleep 4  # two cycles: every new process identified, then trusted
    [ "$extra" = 200 ] && dirty_before=$(dirty_kib "$monitor")
    monitor_windows > "$work/windows"
    per_cycle[$extra]=$(median < "$work/windows")
    echo "meeting-monitor, $extra extra processes ($(processes) in all): $(summary '%.3f ms/cycle' < "$work/windows")"
    if [ "$extra" = 200 ]; then
        echo "  private dirty memory: $dirty_before before, $(dirty_kib "$monitor") after"
        if command -v strace >/dev/null; then
            to_mid_cycle
            timeout 10 strace -f -qq -e trace=sendmsg,sendto,write,writev -p "$monitor" \
                -o "$work/requests" 2>/dev/null || true
            echo "  writes to the audio server or elsewhere in 10 s: $(grep -c . "$work/requests" || true)"
        fi
        idle_lines=$(wc -l < "$work/lines")

        # While the reader records beside a running Slack, each cycle also asks who records and
        # walks up from the recording process to see whose it is; the answer stays "no meeting".
        GIO_LAUNCHED_DESKTOP_FILE=$here/../tests/fixtures/slack.desktop sh -c \
            'export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec sleep 3600' &
        slack=$!
        pacat --record --device=idle_mic >/dev/null 2>&1 &
        reader=$!
        pids+=($slack $reader)
        sleep 4
        monitor_windows > "$work/recording"
        echo "  quiet cycle while the reader records beside Slack: $(summary '%.3f ms/cycle' < "$work/recording")"
        echo "  lines written meanwhile: $(($(wc -l < "$work/lines") - idle_lines))"
        kill "$reader" "$slack"
        sleep 1
        echo "microphone change to line, $trials trials, a stand-in Zoom recording:"
        python3 "$here/mic_to_line.py" "$build/meeting-monitor" idle_mic "$trials" \
            "$here/../tests/fixtures/Zoom.desktop"

        for reference in shell python; do
            : > "$work/rounds"
            if [ "$reference" = shell ]; then
                bash -c 'while :; do pactl list short sources >/dev/null; ps -e >/dev/null
                         printf . >> "$1"; sleep 2; done' loop "$work/rounds" &
            else
                python3 "$here/reference_monitor.py" "$work/rounds" &
            fi
            loop=$!
            pids+=($loop)
            sleep 3
            before=$(wc -c < "$work/rounds")
            ns=$(cpu_ns "$loop" $((windows * window)))
            rounds=$(($(wc -c < "$work/rounds") - before))
            kill "$loop"
            wait "$loop" 2>/dev/null || true
            ms=$(awk -v n="$ns" -v r="$rounds" 'BEGIN { printf "%.3f", n / r / 1e6 }')
            echo "$reference reference loop: $ms ms/cycle over $rounds cycles," \
                "$(awk -v a="$ms" -v b="${per_cycle[200]}" 'BEGIN { printf "%.1f", a / b }')× the monitor"
        done
        # The monitor's own cycle beside the shell loop: new short processes every cycle. A monitor
        # that sees none of them, measured before and beside the loop in the monitor's windows,
        # tells what the loop costs any program from what the monitor pays for looking at them.
        start_blind
        : > "$work/blind-unlooped" && : > "$work/blind-looping"
        if [ -n "$blind" ]; then
            sleep 4
            monitor_windows "$monitor" "$launched" "$blind" "$work/blind-unlooped" > /dev/null
        fi
        bash -c 'while :; do pactl list short sources >/dev/null; ps -e >/dev/null; sleep 2; done' &
        loop=$!
        pids+=($loop)
        sleep 3
        monitor_windows "$monitor" "$launched" "$blind" "$work/blind-looping" > "$work/looping"
        kill "$loop"
        wait "$loop" 2>/dev/null || true
        stop_blind
        echo "  quiet cycle beside the shell loop: $(summary '%.3f ms/cycle' < "$work/looping")," \
            "$(ratio "$(median < "$work/looping")" "${per_cycle[200]}")× without it$(beside_blind looping blind-looping)"
        if [ -n "$blind" ]; then
            echo "  a monitor beside it that sees no other process: $(summary '%.3f ms/cycle' < "$work/blind-unlooped") before the loop," \
                "$(summary '%.3f ms/cycle' < "$work/blind-looping") beside it"
        else
            echo "  no monitor beside it that sees no other process: no pid namespace of its own here"
        fi
    fi
    [ "$extra" = 3000 ] && at_3000
    stop_sleepers
done
growth=$(awk -v a="${per_cycle[200]}" -v b="${per_cycle[3000]}" 'BEGIN { printf "%.2f", (b - a) / 2800 * 1000 }')
echo "growth from 200 to 3,000 extra processes: $growth µs per process per cycle"
# Ended processes are dropped by the next walk of every process, which a few hundred new ones that
# a listing has read bring on; processes that end before any listing sees them bring on none. These
# start halfway to a tick, are read at it and end before the next, whose walk finds them gone with
# the rest.
to_mid_cycle
start_sleepers 300
to_mid_cycle
stop_sleepers
to_mid_cycle
echo "private dirty memory at the end, once a walk has dropped the ended ones: $(dirty_kib "$monitor")"
echo "lines written before the microphone was used: $idle_lines," \
    "bytes on standard error: $(wc -c < "$work/errors")"
browser_rows
