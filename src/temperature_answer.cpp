// The answer's grammar, strict: a reading is never made up from what the
// tool did not say.

#include "temperature_answer.h"

namespace {

constexpr int32_t kLargestWhole = INT32_MAX;
// Far beyond any sensor, and far from overflowing the rounding below.
constexpr int64_t kLargestMillidegrees = 1000000000;

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads the run of digits that begins with *c into *value, leaving the
// character after them in *c. Returns false, having read no further, once
// the number passes largest.
bool readDigits(FILE *stream, int *c, int64_t largest, int64_t *value)
{
    *value = 0;
    for (; isDigit(*c); *c = fgetc(stream)) {
        *value = *value * 10 + (*c - '0');
        if (*value > largest)
            return false;
    }
    return true;
}

// Reads the digits of the integer part, the first of which is c. Leaves the
// character after them in *next.
const char *parseWhole(FILE *stream, int c, int32_t *whole, int *next)
{
    if (c == EOF)
        return "the answer ends before its number";
    if (!isDigit(c))
        return "the answer has no digit after '='";
    int64_t value = 0;
    if (!readDigits(stream, &c, kLargestWhole, &value))
        return "the answer's number is too large";
    *whole = static_cast<int32_t>(value);
    *next = c;
    return nullptr;
}

// What is wrong with the firmware's answer, or nullptr once *reading is filled.
const char *faultInAnswer(FILE *stream, TemperatureReading *reading)
{
    int c = fgetc(stream);
    if (c == EOF)
        return "the answer is empty";
    while (c != '=') {
        c = fgetc(stream);
        if (c == EOF)
            return "the answer has no '='";
    }

    const bool negative = (c = fgetc(stream)) == '-';
    if (negative)
        c = fgetc(stream);
    int32_t whole = 0;
    if (const char *fault = parseWhole(stream, c, &whole, &c))
        return fault;
    if (c == EOF)
        return "the answer ends before its decimal point";
    if (c != '.')
        return "the answer's number has a character other than a digit before '.'";

    c = fgetc(stream);
    if (c == EOF)
        return "the answer ends before its tenths digit";
    if (!isDigit(c))
        return "the answer has no digit after '.'";

    reading->whole = negative ? -whole : whole;
    reading->tenths = c - '0';
    reading->negative = negative;
    return nullptr;
}

// What is wrong with the zone's text, or nullptr once *reading is filled.
const char *faultInMillidegrees(FILE *stream, TemperatureReading *reading)
{
    int c = fgetc(stream);
    const bool negative = c == '-';
    if (negative)
        c = fgetc(stream);
    if (!isDigit(c))
        return "it holds no number";
    int64_t value = 0;
    if (!readDigits(stream, &c, kLargestMillidegrees, &value))
        return "its number is too large";
    if (c != '\n' && c != EOF)
        return "it holds more than a number";
    const int64_t tenths = (value + 50) / 100;
    reading->negative = negative && tenths != 0;
    reading->whole = static_cast<int32_t>(negative ? -(tenths / 10) : tenths / 10);
    reading->tenths = static_cast<int32_t>(tenths % 10);
    return nullptr;
}

} // namespace

bool parseTemperature(FILE *stream, TemperatureReading *reading, Cause *why)
{
    const char *fault = faultInAnswer(stream, reading);
    if (fault != nullptr)
        setCause(why, "%s", fault);
    return fault == nullptr;
}

bool parseMillidegrees(FILE *stream, TemperatureReading *reading, Cause *why)
{
    const char *fault = faultInMillidegrees(stream, reading);
    if (fault != nullptr)
        setCause(why, "%s", fault);
    return fault == nullptr;
}

void showReading(const TemperatureReading &reading, char text[kReadingTextSize])
{
    // The sign comes from negative: -0.5 has a whole of 0.
    const int64_t magnitude =
        reading.negative ? -static_cast<int64_t>(reading.whole) : reading.whole;
    snprintf(text, kReadingTextSize, "%s%lld.%d", reading.negative ? "-" : "",
             static_cast<long long>(magnitude), static_cast<int>(reading.tenths));
}
