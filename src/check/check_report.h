// What the checks of tempserial --check share: the report they write their
// lines into, the line under check, and the kind of system, by which advice
// is chosen.
#ifndef TEMPSERIAL_CHECK_REPORT_H
#define TEMPSERIAL_CHECK_REPORT_H

#include "shown_text.h"

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// The verdict so far: how many lines were problems.
struct Report {
    int problems;
};

// "ok what: text" or "problem what: text", one line each.
void say(Report *report, bool fine, const char *what, const char *text);

// The same, the text made from a printf format and its arguments: room for
// two names shown as long as they can be, and the words around them.
template <typename First, typename... Rest>
void say(Report *report, bool fine, const char *what, const char *format, First first, Rest... rest)
{
    char text[3 * shownSize(kShownNameMax)];
    snprintf(text, sizeof text, format, first, rest...);
    say(report, fine, what, text);
}

// Which kind of system this is, for advice that fits it: Raspberry Pi OS
// sets the boot files by hand or with raspi-config; Debian's own images make
// config.txt and cmdline.txt again at each kernel update from files in
// /etc/default (their raspi-firmware package), and have no vcgencmd.
enum class Image { raspberryPiOs, debian, other };

// Told apart by /etc/rpi-issue and /etc/default/raspi-firmware.
Image whichImage();

// What goes before a command that needs root, in advice: "sudo " for
// anyone else, nothing for root (Debian's own images have no sudo, and log
// in as root).
const char *sudo();

// Whether systemd is the service manager here (not a container's or a
// chroot's own init), so that advice may name systemctl.
bool systemdRuns();

// An instance name as systemd makes it of a path ("pts/6" is "pts-6", "-"
// is "\x2d"), as systemd-escape --path does.
void escapeInstance(const char *path, char *escaped, size_t escapedLen);

// Where a config.txt line goes on Debian's image, and how it takes effect.
const char *debianConfig();

// The line under check.
struct Line {
    const char *device;
    char resolved[PATH_MAX]; // the device node, links followed
    const char *name;        // its name under /dev: "ttyAMA0", "pts/3"
    struct stat node;
    bool present;
    bool serial; // a serial port or a pseudo-terminal's slave
};

// Reads as much of a file as text holds, NUL-ended; /proc's files have no
// size to ask for. Returns how many bytes came, or -1 with errno set where
// it cannot be opened.
ssize_t readWholeFile(const char *path, char *text, size_t room);

// The user who runs the check, by name.
const char *userName();

// Whether a file is there (links followed).
bool fileExists(const char *path);

#endif
