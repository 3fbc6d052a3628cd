// Unit names as advice gives them: an instance named for a path, and a
// name the shell takes as it is written.
#ifndef TEMPSERIAL_CHECK_UNIT_NAME_H
#define TEMPSERIAL_CHECK_UNIT_NAME_H

#include <cstddef>

// An instance name as systemd makes it of a path ("pts/6" is "pts-6", "-"
// is "\x2d"), as systemd-escape --path does.
void escapeInstance(const char *path, char *escaped, size_t escapedLen);

// A unit's name as the shell takes it.
void quoteForShell(const char *word, char *quoted, size_t quotedLen);

#endif
