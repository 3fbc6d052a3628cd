// tempserial's command line: "[--thermal[=FILE]] [--check] [DEVICE]", with
// --help and --version as GNU programs have them.
#ifndef TEMPSERIAL_COMMAND_LINE_H
#define TEMPSERIAL_COMMAND_LINE_H

#include "usage_messages.h"

#include <climits>

// What the command line asks for.
struct Settings {
    const char *device;
    const char *thermalZone; // nullptr: vcgencmd
    bool check;
    char zone[PATH_MAX]; // the processor's zone, where --thermal names none
};

// Reads the command line into *settings, telling --help, --version or a
// usage error where there is one.
CommandLineResult readCommandLine(int argc, char **argv, Settings *settings);

#endif
