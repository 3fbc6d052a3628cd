// Temperature probe: runs the firmware tool into a scratch file and parses
// its answer.

#include "temperature_probe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace {

constexpr const char *kCommand = "vcgencmd measure_temp > data.txt";
constexpr const char *kScratchFile = "data.txt";
constexpr int32_t kLargestWhole = INT32_MAX;

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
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
    for (; isDigit(c); c = fgetc(stream)) {
        value = value * 10 + (c - '0');
        if (value > kLargestWhole)
            return "the answer's number is too large";
    }
    *whole = static_cast<int32_t>(value);
    *next = c;
    return nullptr;
}

const char *explainRun(int status, char *why, size_t whyLen)
{
    if (status == -1)
        snprintf(why, whyLen, "cannot run \"%s\": %s", kCommand, strerror(errno));
    else if (WIFEXITED(status))
        snprintf(why, whyLen, "\"%s\" exited with status %d", kCommand, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(why, whyLen, "\"%s\" was stopped by signal %d", kCommand, WTERMSIG(status));
    else
        snprintf(why, whyLen, "\"%s\" failed", kCommand);
    return why;
}

} // namespace

const char *parseTemperature(FILE *stream, TemperatureReading *reading)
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

int readTemperature(TemperatureReading *reading, char *why, size_t whyLen)
{
    // A non-zero status is the only sign that data.txt was not rewritten:
    // the tool failed or is missing, or the shell could not create the file
    // (read-only directory or file system), and what the file holds then is
    // an error text or an earlier reading, never this one.
    const int status = system(kCommand); // NOLINT(cert-env33-c): a fixed command line
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        explainRun(status, why, whyLen);
        return -1;
    }

    FILE *answer = fopen(kScratchFile, "r");
    if (answer == nullptr) {
        snprintf(why, whyLen, "cannot open %s: %s", kScratchFile, strerror(errno));
        return -1;
    }
    const char *fault = parseTemperature(answer, reading);
    fclose(answer);
    if (fault != nullptr) {
        snprintf(why, whyLen, "%s", fault);
        return -1;
    }
    return 0;
}
