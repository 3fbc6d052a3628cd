# What the checks on a booted system share: the emulated boards'
# (.ci/raspi0-checks, .ci/raspi3-checks, run from the card) and the booted
# container's (.ci/lifecycle-checks). Sourced once the script has set
#   CHECKS      the name each line it prints begins with ("RASPI0")
#   checks_end  a function that ends the run, given its status: 0 once all
#               passed, 1 at the first failure
# Safe under set -e as well as without it.
# shellcheck disable=SC2154

say() { echo "$CHECKS: $*"; }

# The run's last line, and its end.
finish() {
    say "$@"
    checks_end 0
}
fail() {
    say "FAILED: $*"
    checks_end 1
}

# Tries COMMAND every half second until it holds; false after SECONDS.
#   wait_until SECONDS COMMAND...
wait_until() {
    local tries=$(($1 * 2))
    shift
    while ! "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.5
    done
}

# UNIT's invocation ID: its current run (or its last, once stopped), told
# from every other run of it, however close in time.
#   invocation UNIT
invocation() { systemctl show -p InvocationID --value "$1"; }

# The readings that UNIT's current run has logged, one a line: its own
# journal lines, by the run's invocation, never by the clock.
#   run_readings UNIT
run_readings() {
    local run
    run=$(invocation "$1")
    [ -n "$run" ] || return 0
    journalctl _SYSTEMD_INVOCATION_ID="$run" -o cat | sed -n 's/^CORE TEMPERATURE: //p'
}

# The lines UNIT's current run has logged, by its invocation.
#   run_lines UNIT
run_lines() {
    local run
    run=$(invocation "$1")
    [ -n "$run" ] || return 0
    journalctl _SYSTEMD_INVOCATION_ID="$run" -o cat
}

# How many lines of UNIT's current run match the extended regular
# expression PATTERN.
#   run_count UNIT PATTERN
run_count() { run_lines "$1" | grep -cE -e "$2" || true; }

# Whether more than COUNT lines of UNIT's current run match PATTERN.
#   run_count_above UNIT PATTERN COUNT
run_count_above() { [ "$(run_count "$1" "$2")" -gt "$3" ]; }

# Whether UNIT's current run has logged at least COUNT readings.
#   readings UNIT COUNT
readings() {
    [ "$(run_readings "$1" | wc -l)" -ge "$2" ]
}

# Whether UNIT runs in a run other than OLD (an invocation ID, or "" for a
# unit not run before) and that run has logged at least COUNT readings.
#   readings_after UNIT OLD COUNT
readings_after() {
    [ "$(invocation "$1")" != "$2" ] && readings "$1" "$3"
}

# Whether UNIT is in STATE ("active", "inactive").
#   unit_is UNIT STATE
unit_is() { [ "$(systemctl is-active "$1")" = "$2" ]; }

# tempserial --check DEVICE: its report kept in FILE and printed a line at a
# time after "$CHECKS check LABEL: "; fails unless it ends with STATUS.
#   run_check DEVICE STATUS FILE LABEL
run_check() {
    local status=0
    tempserial --check "$1" >"$3" 2>&1 || status=$?
    sed "s/^/$CHECKS check $4: /" "$3"
    [ "$status" -eq "$2" ] || fail "--check $1 gave status $status, not $2"
}

# The reading tempserial makes of a thermal zone's millidegrees (above
# zero), rounded to the tenth: 48350 is 48.4.
#   zone_reading ZONE_FILE
zone_reading() {
    local millidegrees tenths
    millidegrees=$(cat "$1")
    tenths=$(((millidegrees + 50) / 100))
    echo "$((tenths / 10)).$((tenths % 10))"
}

# Restarts UNIT (its unit files read again) and waits for the new run's
# first reading, which must be the thermal zone's; leaves it in $zone_sent.
#   expect_zone_reading UNIT ZONE_FILE WHAT
expect_zone_reading() {
    local before
    before=$(invocation "$1")
    systemctl daemon-reload
    systemctl restart "$1"
    wait_until 30 readings_after "$1" "$before" 1 ||
        fail "$3: no reading from the thermal zone: $(journalctl -u "$1" -o cat | tail -n 2)"
    zone_sent=$(run_readings "$1" | head -n 1)
    [ "$zone_sent" = "$(zone_reading "$2")" ] ||
        fail "$3: the zone says $(cat "$2"), the instance sent $zone_sent"
}

# Enabling the instance for a device this system does not have answers
# within MOST seconds, names the device and stays enabled; no job waits for
# the device.
#   check_missing_instance NAME MOST
check_missing_instance() {
    local unit=tempserial@$1.service started took said
    started=$(date +%s)
    timeout 20 systemctl enable --now "$unit" 2>/dev/null || fail "systemctl enable --now $unit"
    took=$(($(date +%s) - started))
    [ "$took" -le "$2" ] || fail "enable --now $unit took $took s without its device"
    ! systemctl is-active --quiet "$unit" || fail "$unit is active without its device"
    [ "$(systemctl is-enabled "$unit")" = enabled ] || fail "$unit is not enabled"
    # systemctl status says 3 for a unit that is not running: kept out of
    # the pipe.
    said=$(systemctl status "$unit" 2>&1 || true)
    grep -q "ConditionPathExists=/dev/$1" <<<"$said" || fail "status does not name /dev/$1: $said"
    ! systemctl list-jobs --no-legend | grep -q "$1" || fail "a job waits for dev-$1.device"
    say "enabled $unit without its device: $took s, skipped (ConditionPathExists=/dev/$1), still enabled, no job waiting"
}

# Whether no tempserial process runs.
no_tempserial_left() { ! grep -qx tempserial /proc/[0-9]*/comm 2>/dev/null; }

# apt-get purge, after which no tempserial process, enable link or state is
# left.
check_purged() {
    local left links state
    apt-get purge -y tempserial >/root/purge.log 2>&1 || fail "apt-get purge: $(tail -n 1 /root/purge.log)"
    wait_until 10 no_tempserial_left || true
    left=$(grep -lx tempserial /proc/[0-9]*/comm 2>/dev/null || true)
    links=$(find /etc/systemd/system -name 'tempserial*' -type l)
    state=$(ls -d /var/lib/tempserial /var/lib/private/tempserial /var/lib/tempserial-lines \
        /var/lib/private/tempserial-lines /etc/default/tempserial 2>/dev/null || true)
    [ -z "$left$links$state" ] || fail "purge left: $left $links $state"
    say "purged: no process, no enable link, no state"
}

# Another shell changes the line's settings while SERVICE sends on DEVICE
# (stty, as a user trying the line would): before its next frame the
# service sets them back, and says once what it found.
#   check_settings_kept SERVICE DEVICE
check_settings_kept() {
    local said notice='settings were changed by another program \(9600 baud, output processing on\)'
    local before
    before=$(run_count "$1" "$notice")
    stty -F "$2" 9600 opost onlcr || fail "stty -F $2 from another shell"
    wait_until 20 run_count_above "$1" "$notice" "$before" ||
        fail "$1 did not notice stty's settings: $(run_lines "$1" | tail -n 2)"
    said=$(run_lines "$1" | grep -E "$notice" | tail -n 1)
    [ "$(stty -F "$2" speed)" = 115200 ] || fail "$2 left at $(stty -F "$2" speed) baud"
    stty -F "$2" -a | grep -q -- '-opost' || fail "$2 left with output processing on"
    say "stty from another shell on $2: $said; the line is back at 115200, raw"
}

# The README's steps for Debian's own images, as written, on the real
# raspi-firmware (/root/raspi-firmware.deb, with /root/dosfstools.deb): its
# kernel hook makes config.txt and cmdline.txt, by default with a console on
# each UART the board has; CONSOLES="tty0" in /etc/default/raspi-firmware
# and a line in raspi-firmware-custom, then update-initramfs -u, make them
# again with none. (The board boots its kernel from qemu, not from these
# files: a memory file system stands in for the image's firmware partition.)
check_debian_image_steps() {
    local log=/root/firmware.log default
    mkdir -p /boot/firmware
    mount -t tmpfs firmware /boot/firmware || fail "no stand-in for /boot/firmware"
    dpkg -i /root/raspi-firmware.deb /root/dosfstools.deb >"$log" 2>&1 || fail "raspi-firmware: $(tail -n 3 "$log")"
    default=$(cat /boot/firmware/cmdline.txt)
    grep -q 'console=tty\(AMA\|S\)[0-9]' /boot/firmware/cmdline.txt ||
        fail "raspi-firmware's default puts no console on a UART: $default"
    grep -qx '#CONSOLES="auto"' /etc/default/raspi-firmware || fail "no #CONSOLES=\"auto\" in /etc/default/raspi-firmware"
    sed -i 's/^#CONSOLES="auto"$/CONSOLES="tty0"/' /etc/default/raspi-firmware
    echo dtoverlay=disable-bt >/etc/default/raspi-firmware-custom
    update-initramfs -u >>"$log" 2>&1 || fail "update-initramfs -u: $(tail -n 3 "$log")"
    ! grep -q 'console=tty\(AMA\|S\)[0-9]' /boot/firmware/cmdline.txt ||
        fail "a console still on a UART: $(cat /boot/firmware/cmdline.txt)"
    grep -q 'console=tty0 ' /boot/firmware/cmdline.txt || fail "no console=tty0: $(cat /boot/firmware/cmdline.txt)"
    grep -qx enable_uart=1 /boot/firmware/config.txt || fail "no enable_uart=1 in the generated config.txt"
    grep -qx dtoverlay=disable-bt /boot/firmware/config.txt || fail "raspi-firmware-custom's line not in config.txt"
    say "the README's steps for Debian's images: raspi-firmware $(dpkg-query -W -f='${Version}' raspi-firmware)'s cmdline.txt \"$default\" became \"$(cat /boot/firmware/cmdline.txt)\" after CONSOLES=\"tty0\" and update-initramfs -u; config.txt has enable_uart=1 and raspi-firmware-custom's dtoverlay=disable-bt"
    dpkg --purge raspi-firmware dosfstools >>"$log" 2>&1 || fail "purging raspi-firmware"
    rm -f /etc/default/raspi-firmware-custom
    umount /boot/firmware
}
