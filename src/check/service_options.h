// What tempserial's services are told on a line: their command line as
// systemd will start it, asked of systemd itself (the unit as it merged its
// files), $TEMPSERIAL_OPTIONS filled in from its environment and
// environment files, and what the program makes of those words; for
// --check, so that it takes its reading the way the service will.
#ifndef TEMPSERIAL_SERVICE_OPTIONS_H
#define TEMPSERIAL_SERVICE_OPTIONS_H

#include "systemd_unit.h"

#include <climits>
#include <cstddef>

struct ServiceOptions {
    char unit[128];         // "tempserial@serial0.service"
    char cannotTell[384];   // why what it reads cannot be told; "" where it can
    bool installed;         // systemd has such a unit
    char loadState[32];     // where systemd has it but cannot load it: why ("bad-setting")
    bool stale;             // its files changed since systemd loaded them
    char options[256];      // its TEMPSERIAL_OPTIONS
    char from[PATH_MAX];    // the file that set them, or "its Environment="
    bool thermal;           // it would read a thermal zone
    char zone[PATH_MAX];    // with thermal: the zone, from its working folder
    int ends;               // the status the program would end with at once, or -1
    bool checks;            // it would run the check and end
    char told[512];         // what it would say then
    char missing[PATH_MAX]; // an environment file the unit needs and cannot read
    bool running;           // it runs now
    bool restart;           // it runs, with other words than a start now would give it
    char runsWith[512];     // with restart: the words it runs with, after the program
};

// The options of the service for device: holding, the service that holds
// the line (or nullptr); else the instance for the name given (where it is
// under /dev), then for the node it resolves to, then tempserial.service
// where the node is the built-in device's: the first of them that runs,
// else the first that is enabled or has drop-ins of its own, else the first
// systemd has. resolved is the node, links followed.
ServiceOptions findServiceOptions(const char *holding, const char *device, const char *resolved,
                                  const char *builtInDevice);

// What a unit systemd showed as view would start the program with, and what
// the program would make of it: its environment files read as systemd reads
// them, $NAME and ${NAME} filled in as systemd fills them in.
void readServiceOptions(const UnitView &view, ServiceOptions *found);

// Whether a running program's command line, as the kernel keeps it
// (/proc/PID/cmdline: length bytes of NUL-ended words, then a NUL), gives it
// other words than args after its name: sets restart and runsWith where it
// does.
void compareCommandLine(const char *text, size_t length, const Words &args, ServiceOptions *found);

#endif
