// The kernel's thermal zone, read in place of the firmware tool.
#ifndef TEMPSERIAL_THERMAL_ZONE_H
#define TEMPSERIAL_THERMAL_ZONE_H

#include "probe_notes.h"
#include "temperature_answer.h"

#include <cstddef>

// Where the kernel keeps its thermal zones.
constexpr const char *kThermalRoot = "/sys/class/thermal";

// The temperature file of the processor's thermal zone under root: the zone
// whose type is cpu-thermal (the Raspberry Pi's, BCM2835 to BCM2712), else
// thermal_zone0. Returns false where the path does not fit.
bool findThermalZone(const char *root, char *path, size_t pathLen);

// A reading from the zone file at path, opened only where it is a regular
// file (a FIFO or a device node would hold the program in open, or raise a
// line's DTR). Returns none with *reading filled, or thermalZone with the
// cause in notes.
ProbeFailure readThermalZone(const char *path, TemperatureReading *reading, ProbeNotes *notes);

#endif
