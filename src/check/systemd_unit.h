// A unit as systemd itself has loaded it, asked of systemd over D-Bus, so
// that what the check says of a service is what systemd will do, not a
// second reading of the unit files.
#ifndef TEMPSERIAL_CHECK_SYSTEMD_UNIT_H
#define TEMPSERIAL_CHECK_SYSTEMD_UNIT_H

#include "bus_message.h"
#include "failure_cause.h"

#include <climits>

struct UnitView {
    char loadState[32];     // "loaded", "not-found", "masked", "bad-setting", ...
    char activeState[32];   // "active", "inactive", "failed", ...
    char fileState[32];     // "enabled", "disabled", ...
    bool needsReload;       // its files changed since systemd loaded them
    Words dropIns;          // the drop-ins it was loaded with
    Words environment;      // Environment=, NAME=value each
    BusFiles files;         // EnvironmentFile=, in order, %-specifiers expanded; each a glob
    char program[PATH_MAX]; // ExecStart='s program
    Words argv;             // and its arguments, $NAME not yet expanded
    char workingDirectory[PATH_MAX];
    unsigned long long mainPid; // its running program's, or 0
};

// Asks systemd for unit (it loads a unit it has not loaded yet). Returns
// false where it cannot be told; why says why, in words.
bool askSystemd(const char *unit, UnitView *view, Cause *why);

// The unit's object path on the bus, encoded as sd-bus does.
void unitObjectPath(const char *unit, char *path, size_t pathLen);

#endif
