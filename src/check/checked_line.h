// The line under check, as stat and the link's target show it.
#ifndef TEMPSERIAL_CHECK_CHECKED_LINE_H
#define TEMPSERIAL_CHECK_CHECKED_LINE_H

#include <climits>
#include <sys/stat.h>

struct Line {
    const char *device;
    char resolved[PATH_MAX]; // the device node, links followed
    const char *name;        // its name under /dev: "ttyAMA0", "pts/3"
    struct stat node;
    bool present;
    bool serial; // a serial port or a pseudo-terminal's slave
};

#endif
