// tempserial's command line: "[--thermal[=FILE]] [--check] [DEVICE]", with
// --help and --version as GNU programs have them.
#ifndef TEMPSERIAL_COMMAND_LINE_H
#define TEMPSERIAL_COMMAND_LINE_H

#include "usage_messages.h"

#include <climits>
#include <string>

// What a command line asks for, read without acting on it, so that --check
// reads the words a running service was given exactly as the program read
// them.
struct CommandLineWords {
    enum class Asks { run, help, version, usageError } asks;
    std::string usageError; // with usageError: its words and the usage, as said
    const char *device;     // into the words, or the built-in device
    bool thermal;           // --thermal
    const char *zoneFile;   // with thermal: its FILE, or nullptr for the processor's zone
    bool check;             // --check
};

// Reads argv (argv[0] the program) and nothing else: no file, no output.
// getopt_long's state is set afresh, and argv itself is left as it is.
CommandLineWords parseCommandLine(int argc, char *const argv[]);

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
