// What tempserial's services are told on a line: TEMPSERIAL_OPTIONS, as
// systemd would give it to the service of that line, read from the units'
// environment file and drop-ins, and what the program makes of those words;
// for --check, so that it takes its reading the way the service will.
#ifndef TEMPSERIAL_SERVICE_OPTIONS_H
#define TEMPSERIAL_SERVICE_OPTIONS_H

#include <climits>

struct ServiceOptions {
    char unit[128];         // "tempserial@serial0.service"; "" where none
    char options[256];      // its TEMPSERIAL_OPTIONS
    char from[PATH_MAX];    // the file that set them
    bool thermal;           // it would read a thermal zone
    char zone[PATH_MAX];    // with thermal: the zone, as the program names it
    int ends;               // the status the program would end with at once, or -1
    bool checks;            // it would run the check and end
    char told[512];         // what it would say then
    char missing[PATH_MAX]; // an environment file the unit needs and cannot read
};

// The options of the service for device: the instance for the name given
// (where it is under /dev), then for the node it resolves to, then
// tempserial.service where the node is the built-in device's; the first of
// them that is enabled or has options of its own, else the first. resolved
// is the node, links followed.
ServiceOptions findServiceOptions(const char *device, const char *resolved,
                                  const char *builtInDevice);

#endif
