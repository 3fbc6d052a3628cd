// What a reading has to say besides its value: the kind of failure, which
// advice is chosen from, and the cause, which the console shows. One record
// for the whole road of a reading: the tool, the scratch file, the zone.
#ifndef TEMPSERIAL_PROBE_NOTES_H
#define TEMPSERIAL_PROBE_NOTES_H

#include "failure_cause.h"

#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

// What became of a reading, or of a question to the firmware tool.
enum class ProbeFailure {
    none,
    stopped,          // a stop signal came while the tool ran (notes.stopSignal)
    scratchFile,      // data.txt could not be opened, written or read
    notOnPath,        // no vcgencmd in PATH
    cannotRun,        // vcgencmd found, but none in PATH could be run
    noFirmwareAccess, // it ran, but could not reach the firmware (/dev/vcio)
    exited,           // it failed otherwise (a status, a signal)
    timedOut,         // it outlasted kCommandLimitMs and was stopped
    badAnswer,        // its answer does not parse
    thermalZone,      // the zone file cannot be read or holds no number
};

// What a reading has to say besides its value: the kind of failure, its
// cause for the console, and what the tool wrote on its standard error (the
// start of it), for the console to show on lines of their own.
struct ProbeNotes {
    ProbeFailure kind;
    int stopSignal; // with stopped
    Cause failure;
    char toolErrors[512];
};

// Sets the kind of failure, and its cause from a printf format (checked as
// setCause's is).
inline void failWith(ProbeNotes *notes, ProbeFailure kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

inline void failWith(ProbeNotes *notes, ProbeFailure kind, const char *format, ...)
{
    notes->kind = kind;
    va_list args;
    va_start(args, format);
    vsnprintf(notes->failure.text, sizeof notes->failure.text, format, args);
    va_end(args);
}

// What a file that is not a regular one is, for a cause.
inline const char *kindOfFile(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    return "a device or socket";
}

#endif
