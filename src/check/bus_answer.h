// systemd's answers about a unit, as busctl --json=short prints them: one
// object a property, {"type":SIGNATURE,"data":VALUE}. Each reader takes one
// such line, checks its type and keeps the value. Pure: text in, values out.
#ifndef TEMPSERIAL_CHECK_BUS_ANSWER_H
#define TEMPSERIAL_CHECK_BUS_ANSWER_H

#include "environment_file.h"

#include <cstddef>

// "s" (and "o"): a string.
bool busString(const char *answer, char *value, size_t valueLen);

// "b": a boolean.
bool busBool(const char *answer, bool *value);

// "u" (and "t"): an unsigned number.
bool busNumber(const char *answer, unsigned long long *value);

// "as": a list of strings, each NUL-ended in strings.text.
bool busStrings(const char *answer, Words *strings);

// "a(sb)": EnvironmentFiles, each a path and whether a failure to read it
// is ignored (named with '-').
struct BusFiles {
    Words paths;
    bool ignoreErrors[sizeof Words::word / sizeof Words::word[0]];
};
bool busFiles(const char *answer, BusFiles *files);

// "a(sasbttttuii)": ExecStart=, the first command's path and its argument
// list as systemd keeps them (specifiers expanded, $NAME not yet); path ""
// where there is none.
bool busCommand(const char *answer, char *path, size_t pathLen, Words *argv);

#endif
