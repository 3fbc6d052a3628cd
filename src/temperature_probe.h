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

// Parses a firmware answer from the stream's current position: any text, the
// first '=', an optional '-', one or more digits, '.', one digit. Nothing
// after the tenths digit is read. Returns nullptr and fills *reading, or a
// fixed description of what is wrong with the answer. Does not close stream.
const char *parseTemperature(FILE *stream, TemperatureReading *reading);

// Runs "vcgencmd measure_temp > data.txt" in the working directory and parses
// data.txt, which is left in place. Returns 0 and fills *reading, or -1 with
// the cause written to why (at most whyLen bytes, terminated).
int readTemperature(TemperatureReading *reading, char *why, size_t whyLen);

#endif
