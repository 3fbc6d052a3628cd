// How the program's units report what came of a call, one rule for all:
// - the return value says what came of it: bool where the call either did
//   its job or did not, else a kind (an enum class, or a small struct with
//   one and what goes with it: a stop's signal, poll's events, the system's
//   error number);
// - a failure's cause, in words for the console, goes into a Cause the
//   caller passes. The unit that met errno turns it into those words or
//   into a field of its result: no caller reads errno after another unit's
//   call.
#ifndef TEMPSERIAL_FAILURE_CAUSE_H
#define TEMPSERIAL_FAILURE_CAUSE_H

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Room for a console line's cause with the words of the tool quoted in it.
constexpr size_t kCauseSize = 320;

struct Cause {
    char text[kCauseSize];
};

// Sets the cause from a printf format, which the compiler checks as it
// checks printf's: text that is no format (a path, the system's words) goes
// in through "%s", never as the format.
inline void setCause(Cause *cause, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Adds to the end of the cause, as much as fits.
inline void addToCause(Cause *cause, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline void setCause(Cause *cause, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(cause->text, sizeof cause->text, format, args);
    va_end(args);
}

inline void addToCause(Cause *cause, const char *format, ...)
{
    const size_t length = strnlen(cause->text, sizeof cause->text);
    if (length + 1 >= sizeof cause->text)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(cause->text + length, sizeof cause->text - length, format, args);
    va_end(args);
}

#endif
