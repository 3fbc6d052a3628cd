// What kind of system the check runs on, by which advice is chosen: the
// image, and whether systemd is its service manager.
#ifndef TEMPSERIAL_CHECK_SYSTEM_KIND_H
#define TEMPSERIAL_CHECK_SYSTEM_KIND_H

// Which kind of system this is, for advice that fits it: Raspberry Pi OS
// sets the boot files by hand or with raspi-config; Debian's own images make
// config.txt and cmdline.txt again at each kernel update from files in
// /etc/default (their raspi-firmware package), and have no vcgencmd.
enum class Image { raspberryPiOs, debian, other };

// Told apart by /etc/rpi-issue and /etc/default/raspi-firmware.
Image whichImage();

// Whether systemd is the service manager here (not a container's or a
// chroot's own init), so that advice may name systemctl.
bool systemdRuns();

// Where a config.txt line goes on Debian's image, and how it takes effect.
const char *debianConfig();

#endif
