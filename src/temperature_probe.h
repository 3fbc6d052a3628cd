// Reads the processor temperature: from the board firmware's vcgencmd, or
// from the kernel's thermal zone.
#ifndef TEMPSERIAL_TEMPERATURE_PROBE_H
#define TEMPSERIAL_TEMPERATURE_PROBE_H

#include "probe_notes.h"
#include "temperature_answer.h"

#include <cstddef>

// The firmware's devices, which vcgencmd needs to reach: /dev/vcio first.
constexpr const char *kFirmwareDevices[] = {"/dev/vcio", "/dev/vchiq"};

// The firmware command gets this long before it is stopped.
constexpr int kCommandLimitMs = 2000;

// Where readings come from: the thermal zone file (nullptr: vcgencmd), and
// the folder the tool's answer is kept in (a descriptor; AT_FDCWD for the
// working directory).
struct ProbeSource {
    const char *thermalZone;
    int scratchFolder;
};

// Keeps only the absolute entries of PATH, the only ones the firmware tool
// is looked for in, or the system's default path where none is left. Once,
// at start-up: the tool and all it runs inherit it.
void keepAbsoluteSearchPath();

// Takes a reading, from the thermal zone file where the source names one,
// else by running "vcgencmd measure_temp" and parsing its answer.
// Returns:
// - none, with *reading filled;
// - the kind of failure, with its cause in notes (ending with what the tool
//   said, if anything); with stopped, the stop signal, the tool gone.
// Effects:
// - the tool's standard output goes into data.txt in the scratch folder,
//   opened by this program, never through a link, and left in place;
// - the tool gets kCommandLimitMs, then it and its children are killed;
// - a zone file is opened only where it is a regular file.
ProbeFailure readTemperature(const ProbeSource &source, TemperatureReading *reading,
                             ProbeNotes *notes);

// Asks the firmware tool something else ("get_throttled") the same way, its
// answer kept in the scratch folder's data.txt. Copies as much of the
// answer as answer holds, whole, newlines and all.
ProbeFailure askFirmware(int scratchFolder, const char *request, char *answer, size_t answerLen,
                         ProbeNotes *notes);

// Removes what readings left in the scratch folder, for a folder of the
// caller's own that is to go.
void removeScratchFile(int scratchFolder);

#endif
