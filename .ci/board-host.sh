# What the emulated boards' host sides share, sourced by .ci/raspi0 and
# .ci/raspi3, which set BOARD (the name their lines begin with) and work
# (their folder), and define fail.
# shellcheck disable=SC2154

# The board cannot be emulated here: say why in one line, and pass.
skip() {
    echo "$BOARD emulation: skipped: $*"
    exit 0
}

# The reading of a frame, as tempserial prints it: 26 fb 00 is -5.0.
#   frame_of READING
frame_of() {
    printf '26%02x%02x' "$(( ${1%.*} & 255 ))" "${1#*.}"
}

# Plays the line's first frames to tempserial-monitor on a line of its own,
# each followed by the quiet that ends a run, and checks that it reads them
# as the readings given, one a frame.
#   replay_to_monitor FRAMES MONITOR READING... [-- BETWEEN...]
replay_to_monitor() {
    local frames=$1 monitor=$2 cable watcher decoded frame
    shift 2
    local readings=() between=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do readings+=("$1"); shift; done
    [ $# -eq 0 ] || { shift; between=("$@"); }
    socat pty,raw,echo=0,link="$work/replay" pty,raw,echo=0,link="$work/monitor-line" &
    cable=$!
    for _ in $(seq 50); do [ -e "$work/replay" ] && [ -e "$work/monitor-line" ] && break; sleep 0.1; done
    "$monitor" "$work/monitor-line" >"$work/decoded.txt" 2>"$work/monitor.err" &
    watcher=$!
    sleep 1
    for frame in $(.ci/frame-check "$frames" --first=${#readings[@]} "${between[@]}"); do
        printf '%b' "\\x${frame:0:2}\\x${frame:2:2}\\x${frame:4:2}" >"$work/replay"
        sleep 0.8
    done
    kill "$watcher" "$cable" 2>/dev/null || true
    wait "$watcher" "$cable" 2>/dev/null || true
    decoded=$(awk '{print $2}' "$work/decoded.txt" | tr '\n' ' ')
    [ "$decoded" = "${readings[*]} " ] || fail "tempserial-monitor decoded: $decoded $(cat "$work/monitor.err")"
    echo "$BOARD emulation: tempserial-monitor decoded $decoded"
}
