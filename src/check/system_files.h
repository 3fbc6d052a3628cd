// Reading the system's files (/proc, sysfs, /etc) for the checks.
#ifndef TEMPSERIAL_CHECK_SYSTEM_FILES_H
#define TEMPSERIAL_CHECK_SYSTEM_FILES_H

#include <cstddef>
#include <sys/types.h>

// Reads as much of a file as text holds, NUL-ended; /proc's files have no
// size to ask for. Returns how many bytes came, or -1 with errno set where
// it cannot be opened.
ssize_t readWholeFile(const char *path, char *text, size_t room);

// Whether a file is there (links followed).
bool fileExists(const char *path);

#endif
