// Reads the processor temperature from the board firmware's vcgencmd.
#ifndef TEMPSERIAL_TEMPERATURE_PROBE_H
#define TEMPSERIAL_TEMPERATURE_PROBE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One reading, as the firmware tool prints it: "temp=48.3'C" is whole 48,
// tenths 3. For a reading below zero whole carries the sign and negative is
// set, which is the only way to tell -0.5 from 0.5.
struct TemperatureReading {
    int32_t whole;
    int32_t tenths;
    bool negative;
};

// The firmware command gets this long before it is stopped.
constexpr int kCommandLimitMs = 2000;

// What a reading has to say besides its value: why it failed, and what the
// shell and the tool wrote on their standard error (the start of it), for
// the console to show on lines of their own.
struct ProbeNotes {
    char failure[224];
    char toolErrors[512];
};

// Parses a firmware answer from the stream's current position: any text, the
// first '=', an optional '-', one or more digits, '.', one digit. Nothing
// after the tenths digit is read. Returns nullptr and fills *reading, or a
// fixed description of what is wrong with the answer. Does not close stream.
const char *parseTemperature(FILE *stream, TemperatureReading *reading);

// Runs "vcgencmd measure_temp > data.txt" through /bin/sh in the working
// directory, within kCommandLimitMs, and parses data.txt, which is left in
// place. Returns 0 and fills *reading, or -1 with notes->failure set.
// A stop signal that comes while the command runs stops the command too, and
// then the program.
int readTemperature(TemperatureReading *reading, ProbeNotes *notes);

#endif
