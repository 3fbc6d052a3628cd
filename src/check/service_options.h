// What tempserial's services are told on a line: TEMPSERIAL_OPTIONS, as
// systemd would give it to the service of that line, read from the units'
// environment file and drop-ins without asking systemd; for --check, so
// that it takes its reading the way the service will.
#ifndef TEMPSERIAL_SERVICE_OPTIONS_H
#define TEMPSERIAL_SERVICE_OPTIONS_H

#include <climits>

struct ServiceOptions {
    char unit[128];      // "tempserial@serial0.service"; "" where none
    char options[256];   // its TEMPSERIAL_OPTIONS
    char from[PATH_MAX]; // the file that set them
    bool thermal;        // --thermal among them
    char zone[PATH_MAX]; // with thermal: its FILE, or "" for the processor's zone
};

// The options of the service for device: the instance for the name given
// (where it is under /dev), then for the node it resolves to, then
// tempserial.service where the node is the built-in device's; the first of
// them that is enabled or has options of its own, else the first. resolved
// is the node, links followed.
ServiceOptions findServiceOptions(const char *device, const char *resolved,
                                  const char *builtInDevice);

#endif
