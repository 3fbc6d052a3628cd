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

#include <cstdio>
#include <cstring>

// Room for a console line's cause with the words of the tool quoted in it.
constexpr size_t kCauseSize = 320;

struct Cause {
    char text[kCauseSize];
};

// Sets the cause from a printf format.
template <typename... Args> void setCause(Cause *cause, const char *format, Args... args)
{
    snprintf(cause->text, sizeof cause->text, format, args...);
}

// Adds to the end of the cause, as much as fits.
template <typename... Args> void addToCause(Cause *cause, const char *format, Args... args)
{
    const size_t length = strlen(cause->text);
    snprintf(cause->text + length, sizeof cause->text - length, format, args...);
}

#endif
