// Reads the processor temperature from the board firmware's vcgencmd.
#ifndef TEMPSERIAL_TEMPERATURE_PROBE_H
#define TEMPSERIAL_TEMPERATURE_PROBE_H

#include "temperature_answer.h"

#include <cstddef>

// The firmware command gets this long before it is stopped.
constexpr int kCommandLimitMs = 2000;

// What a reading has to say besides its value: why it failed, and what the
// tool wrote on its standard error (the start of it), for the console to
// show on lines of their own.
struct ProbeNotes {
    char failure[320];
    char toolErrors[512];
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

// Takes a reading from the kernel's thermal zone file thermalZone, or, where
// it is nullptr, runs "vcgencmd measure_temp" with its standard output in
// data.txt in the working directory (opened by this program, never through
// a link), within kCommandLimitMs, and parses the answer; data.txt is left in
// place. A failed reading's cause ends with what the tool said, if anything.
// Returns 0 and fills *reading, -1 with notes->failure set, or the stop
// signal (stop_signals.h) that came while the tool ran, which is then gone.
int readTemperature(const char *thermalZone, TemperatureReading *reading, ProbeNotes *notes);

#endif
