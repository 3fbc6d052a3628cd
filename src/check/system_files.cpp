// The system's files, read for the checks.

#include "system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps plain system calls on a path, keeping no state between calls.
bool fileExists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}

ssize_t readWholeFile(const char *path, char *text, size_t room)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    // A read may bring only part of the file, so it repeats; one byte stays free for the NUL, so a
    // return of room - 1 may mean a cut text.
    for (ssize_t n; used < room - 1 && (n = read(fd, text + used, room - 1 - used)) > 0;)
        used += static_cast<size_t>(n);
    close(fd);
    text[used] = '\0';
    return static_cast<ssize_t>(used);
}
