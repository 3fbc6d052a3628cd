// The firmware tool's answer to "measure_temp" and the reading it carries.
// Pure: it reads a stream and nothing else, so that it can be tested on
// strings and fuzzed.
#ifndef TEMPSERIAL_TEMPERATURE_ANSWER_H
#define TEMPSERIAL_TEMPERATURE_ANSWER_H

#include "failure_cause.h"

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

// The reading as the console shows it, "48.3" or "-0.5": room for a sign,
// ten digits, the point and the tenths.
constexpr int kReadingTextSize = 16;
void showReading(const TemperatureReading &reading, char text[kReadingTextSize]);

// Parses a firmware answer from the stream's current position: any text, the
// first '=', an optional '-', one or more digits, '.', one digit. Nothing
// after the tenths digit is read. Does not close stream.
// Returns true with *reading filled, or false with what is wrong with the
// answer in *why.
bool parseTemperature(FILE *stream, TemperatureReading *reading, Cause *why);

// Parses a kernel thermal zone's temperature: millidegrees Celsius, an
// optional '-' and digits, then a newline or the end. The reading is rounded
// to the tenth, half away from zero, as the firmware tool prints it: 48350
// is 48.4, -5049 is -5.0.
// Returns true with *reading filled, or false with what is wrong with the
// text in *why.
bool parseMillidegrees(FILE *stream, TemperatureReading *reading, Cause *why);

#endif
