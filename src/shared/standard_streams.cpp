#include "standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A launcher that starts a program with 0, 1 or 2 closed would have the
// serial line opened on one of them, and the console text sent down the
// line between the frames. /dev/null takes their place before anything else
// is opened.
int makeStandardStreamsValid()
{
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            return -1;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return 0;
}

int finishStandardOutput(const char *program, int status)
{
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return status;
    return sayWriteError(program, errno);
}

int sayWriteError(const char *program, int error)
{
    fprintf(stderr, "%s: write error: %s\n", program,
            error != 0 ? strerror(error) : "standard output");
    return 1;
}
