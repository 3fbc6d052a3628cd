// Console lines written without waiting for their reader: the readings go
// out on the serial line on time whatever becomes of the console.

#include "console.h"

#include "service_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whoever reads slowly still gets a line a little later rather than cut in
// two; past this the rest of it is given up.
constexpr int kRestOfLineMs = 100;

struct Stream {
    int fd;
    bool journal; // lines end in a newline instead of beginning with one
    bool socket;  // the journal's stream: sent without blocking
    unsigned long dropped;
};

Stream streams[2] = {{STDOUT_FILENO, false, false, 0}, {STDERR_FILENO, false, false, 0}};
int outputError = 0;

bool isSocket(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A stream that has room takes a short line whole: a pipe takes up to
// PIPE_BUF bytes at once, a terminal as much as its buffer has room for.
// The stream's open file description is shared with the shell and whatever
// else writes there, so it is never made non-blocking: poll asks first.
bool hasRoom(const Stream &s, int ms)
{
    pollfd p{s.fd, POLLOUT, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLOUT) != 0;
}

ssize_t writeSome(const Stream &s, const char *text, size_t length)
{
    if (s.socket)
        return send(s.fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(s.fd, text, length);
}

// Returns false when the stream took none of it.
bool writeLine(Stream &s, const char *text, size_t length)
{
    size_t done = 0;
    for (int ms = 0; done < length; ms = kRestOfLineMs) {
        if (!hasRoom(s, ms))
            return done > 0;
        const ssize_t n = writeSome(s, text + done, length - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            if (s.fd == STDOUT_FILENO && outputError == 0)
                outputError = errno;
            return done > 0;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void setUpConsole()
{
    for (Stream &s : streams) {
        s.journal = isJournalStream(s.fd);
        s.socket = isSocket(s.fd);
    }
}

void consoleLine(bool toStderr, const char *text)
{
    Stream &s = streams[toStderr ? 1 : 0];
    const char *form = s.journal ? "%s\n" : "\n%s";
    char line[640];
    int length = 0;
    if (s.dropped > 0) {
        char count[48];
        snprintf(count, sizeof count, "%lu console line%s dropped", s.dropped,
                 s.dropped == 1 ? "" : "s");
        length = snprintf(line, sizeof line, form, count);
    }
    const int added =
        snprintf(line + length, sizeof line - static_cast<size_t>(length), form, text);
    length = std::min<int>(length + added, static_cast<int>(sizeof line) - 1);
    if (writeLine(s, line, static_cast<size_t>(length)))
        s.dropped = 0;
    else
        ++s.dropped;
}

int consoleOutputError()
{
    return outputError;
}
