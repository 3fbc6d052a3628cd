# What the emulated boards' host sides share, sourced by .ci/raspi0 and
# .ci/raspi3 after .ci/debian-root.sh, which set BOARD (the name their lines
# begin with) and work (their folder), and define fail.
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
    # Each frame once the monitor has the line open, and the next once it
    # has shown the one before (after the quiet that ends it).
    local line shown=0
    line=$(readlink -f "$work/monitor-line")
    for _ in $(seq 100); do
        [ "$(readlink /proc/$watcher/fd/* 2>/dev/null | grep -cx "$line")" -gt 0 ] && break
        sleep 0.1
    done
    for frame in $(.ci/frame-check "$frames" --first=${#readings[@]} "${between[@]}"); do
        printf '%b' "\\x${frame:0:2}\\x${frame:2:2}\\x${frame:4:2}" >"$work/replay"
        shown=$((shown + 1))
        for _ in $(seq 100); do
            [ "$(wc -l <"$work/decoded.txt")" -lt "$shown" ] || break
            sleep 0.1
        done
    done
    kill "$watcher" "$cable" 2>/dev/null || true
    wait "$watcher" "$cable" 2>/dev/null || true
    decoded=$(awk '{print $2}' "$work/decoded.txt" | tr '\n' ' ')
    [ "$decoded" = "${readings[*]} " ] || fail "tempserial-monitor decoded: $decoded $(cat "$work/monitor.err")"
    echo "$BOARD emulation: tempserial-monitor decoded $decoded"
}

# The card the board boots from, made of its system root ROOT with the run's
# own files on it, which are taken off ROOT again: the packages the caller
# put in ROOT/root, the checks CHECKS and what they share (.ci/on-board.sh),
# run as a unit at the end of each boot, and the stand-in firmware tool,
# answering 38.0 (whose value byte is the frame's marker), then below zero,
# then 48.3.
#   write_card ROOT CARD CHECKS [MKFS_OPTION...]
write_card() {
    local root=$1 card=$2 checks=$3
    shift 3
    install -m 755 "$checks" "$root/root/checks"
    install -m 644 .ci/on-board.sh "$root/root/on-board.sh"
    install_standin "$root" "temp=38.0'C" "temp=-5.0'C" "temp=48.3'C"
    cat >"$root/etc/systemd/system/board-checks.service" <<'UNIT'
[Unit]
Description=tempserial's checks on the emulated board
After=multi-user.target
# Where the checks cannot even run, the board ends at once (qemu runs with
# -no-reboot) rather than at the host's time limit.
FailureAction=reboot
[Service]
Type=oneshot
ExecStart=/bin/bash /root/checks
StandardOutput=journal+console
StandardError=journal+console
[Install]
WantedBy=multi-user.target
UNIT
    mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
    ln -sf ../board-checks.service "$root/etc/systemd/system/multi-user.target.wants/"
    rm -f "$card"
    mkfs.ext4 -q -F "$@" -d "$root" "$card" 1G
    rm -rf "$root"/root/*.deb "$root/root/checks" "$root/root/on-board.sh" \
        "$root/usr/local/bin/vcgencmd" "$root/usr/local/bin/vcgencmd.answers" \
        "$root/usr/local/lib/vcgencmd-answers" "$root/etc/systemd/system/board-checks.service" \
        "$root/etc/systemd/system/multi-user.target.wants/board-checks.service"
}

# The pseudo-terminal qemu (process PID) gives the character device LABEL
# (serial0 for the first -serial, or a -chardev's id), once it names it in
# its LOGs; false where qemu has ended or named none within 10 s.
#   await_pty PID LABEL LOG...
await_pty() {
    local pid=$1 label=$2 line
    shift 2
    for _ in $(seq 100); do
        line=$(grep -aho "/dev/pts/[0-9]* (label $label)" "$@" 2>/dev/null | head -n 1 | cut -d' ' -f1 || true)
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Keeps all that comes on the serial line LINE (qemu's pseudo-terminal) in
# FRAMES, from now until qemu goes (the reader then ends with an I/O error,
# which await_reader waits for); the reader's process is left in $reader.
#   record_line LINE FRAMES
record_line() {
    stty -F "$1" raw -echo 115200
    cat "$1" >"$2" 2>/dev/null &
    # shellcheck disable=SC2034 # the caller's trap stops it
    reader=$!
}

# Waits for qemu (process PID) to end, as the board does by rebooting once
# its checks are done; false where it still runs after 10 minutes.
#   await_end PID
await_end() {
    for _ in $(seq 1200); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.5
    done
    ! kill -0 "$1" 2>/dev/null
}

# Waits for the reader of a line (process PID, from record_line) to have
# taken the last of its bytes, as it ends once qemu is gone; false where it
# still reads 10 s on.
#   await_reader PID
await_reader() {
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}
