#!/usr/bin/env bash
# systemd/follow-line when an adapter is pulled: the instance of a by-id link
# that still names a line (two adapters of one make without a serial number
# share one link, and udev points it at the one left) is restarted on it; one
# whose link is gone is stopped. Run in a mount namespace of its own, with a
# /dev of its own and stand-ins for systemctl and logger that note what they
# are asked, so that nothing of the machine's is touched. Needs root.
#   follow_line_test.sh FOLLOW-LINE
set -euo pipefail
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: needs root and a mount namespace, for a /dev and a systemctl of its own"
        exit 77
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    unshare -m --propagation private "$0" --inside "$1" "$scratch"
    exit
fi
script=$2
scratch=$3
touch "$scratch/null"
mount --bind /dev/null "$scratch/null"
mount -t tmpfs none /dev
touch /dev/null
mount --bind "$scratch/null" /dev/null
for tool in systemctl logger; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$scratch" >"$scratch/$tool"
    chmod +x "$scratch/$tool"
    mount --bind "$scratch/$tool" "/usr/bin/$tool"
done
mkdir -p /dev/serial/by-id
touch /dev/ttyUSB1
shared=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0
gone=/dev/serial/by-id/usb-FTDI_FT232R_A10KX-if00-port0
ln -s ../../ttyUSB1 "$shared"
ln -s ../../ttyUSB0 "$gone"
sh "$script" remove /dev/ttyUSB0 "$shared" "$gone"
unit() { systemd-escape --path --template=tempserial@.service "${1#/dev/}" 2>/dev/null; }
expected="logger -t tempserial -p daemon.notice -- $shared now names /dev/ttyUSB1, another adapter, which may be wired to another receiver: restarting $(unit "$shared") on it
systemctl --no-block try-restart $(unit "$shared")
systemctl --no-block stop $(unit "$gone")"
got=$(cat "$scratch/calls")
if [ "$got" != "$expected" ]; then
    printf 'follow-line remove asked:\n%s\ninstead of:\n%s\n' "$got" "$expected" >&2
    exit 1
fi
echo "follow-line remove: the shared link's instance restarted, the gone one's stopped"
