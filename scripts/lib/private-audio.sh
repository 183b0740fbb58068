# Sourced by scripts that need a microphone without touching the machine's own audio: a private
# PulseAudio server, everything of it in one folder, whose default input is a silent null source.
#
#   start_private_audio DIR SOURCE
#
# starts it in the background, sets audio_server_pid, exports PULSE_SERVER so that this shell's
# clients (pactl, pacat, the monitor) find it. A server that takes no connections within 5 s is
# ended again, and the call returns 1.
start_private_audio() {
    local dir=$1 source=$2
    cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-source source_name=$source
set-default-source $source
PA
    env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" \
        PULSE_STATE_PATH="$dir/state" \
        pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disable-shm=yes >"$dir/server.log" 2>&1 &
    audio_server_pid=$!
    export PULSE_SERVER="unix:$dir/native"
    local _
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    kill "$audio_server_pid" 2>/dev/null || true
    wait "$audio_server_pid" 2>/dev/null || true
    return 1
}

# For the benchmarks: a scratch folder (work) and a list of processes to end (pids), both undone
# when the script exits, and the private server in that folder with SOURCE as its input.
#
#   private_audio_scene SOURCE
private_audio_scene() {
    work=$(mktemp -d)
    pids=()
    trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
    start_private_audio "$work" "$1" || { echo "the audio server did not start" >&2; exit 1; }
    pids+=("$audio_server_pid")
}
