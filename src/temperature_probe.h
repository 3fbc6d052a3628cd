// Reads the processor temperature: from the board firmware's vcgencmd, or
// from the kernel's thermal zone.
#ifndef TEMPSERIAL_TEMPERATURE_PROBE_H
#define TEMPSERIAL_TEMPERATURE_PROBE_H

#include "temperature_answer.h"

#include <cstddef>

// The firmware command gets this long before it is stopped.
constexpr int kCommandLimitMs = 2000;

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
    char failure[320];
    char toolErrors[512];
};

// Where readings come from: the thermal zone file (nullptr: vcgencmd), and
// the folder the tool's answer is kept in (a descriptor; AT_FDCWD for the
// working directory).
struct ProbeSource {
    const char *thermalZone;
    int scratchFolder;
};

// Where the kernel keeps its thermal zones.
constexpr const char *kThermalRoot = "/sys/class/thermal";

// The temperature file of the processor's thermal zone under root: the zone
// whose type is cpu-thermal (the Raspberry Pi's, BCM2835 to BCM2712), else
// thermal_zone0. Returns 0, or -1 when the path does not fit.
int findThermalZone(const char *root, char *path, size_t pathLen);

// Keeps only the absolute entries of PATH, the only ones the firmware tool
// is looked for in, or the system's default path where none is left. Once,
// at start-up: the tool and all it runs inherit it.
void keepAbsoluteSearchPath();

// Takes a reading: from the thermal zone file, opened only where it is a
// regular file; or by running "vcgencmd measure_temp" with its standard
// output in data.txt in the scratch folder (opened by this program, never
// through a link, and left in place), within kCommandLimitMs, and parsing
// the answer. A failed reading's cause ends with what the tool said, if
// anything.
// Returns none with *reading filled, or the kind of failure with notes set;
// with stopped the tool is already gone.
ProbeFailure readTemperature(const ProbeSource &source, TemperatureReading *reading,
                             ProbeNotes *notes);

// Asks the firmware tool something else ("get_throttled") the same way, its
// answer kept in the scratch folder's data.txt. Copies the answer's first
// line into answer.
ProbeFailure askFirmware(int scratchFolder, const char *request, char *answer, size_t answerLen,
                         ProbeNotes *notes);

// Removes what readings left in the scratch folder, for a folder of the
// caller's own that is to go.
void removeScratchFile(int scratchFolder);

#endif
