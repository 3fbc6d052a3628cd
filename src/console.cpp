// Console lines written without waiting for their reader: the readings go
// out on the serial line on time whatever becomes of the console.

#include "console.h"

#include "service_manager.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whoever reads slowly still gets a line a little later rather than cut in
// two; past this the rest of it is given up.
constexpr int kRestOfLineMs = 100;

// How a stream is written without blocking.
enum class Way {
    asIs,       // a file (or /dev/null): never blocks
    ownOpen,    // a terminal or pipe, opened again non-blocking for us alone
    socket,     // the journal's stream: sent with MSG_DONTWAIT
    flagAround, // a terminal or pipe that could not be opened again
};

struct Stream {
    int fd; // what is written: the standard stream, or our own description of it
    Way way;
    bool journal; // lines end in a newline instead of beginning with one
    unsigned long dropped;
    bool lineOpen; // the last console line written carries no newline yet
};

Stream streams[2] = {{STDOUT_FILENO, Way::asIs, false, 0, false},
                     {STDERR_FILENO, Way::asIs, false, 0, false}};
int outputError = 0;
// Standard output and error are one file, pipe or terminal (2>&1).
bool oneSink = false;

// poll promises only some room on a terminal or a pipe, not room for the
// line, and a blocking write of the rest would hold the program (with its
// stop signals blocked) for as long as the reader stalls. The standard
// stream's open file description is shared with the shell and whatever else
// writes there, so it is not made non-blocking itself: a description of our
// own is, opened again through /proc. Never for a regular file, whose new
// description would start at offset 0.
Stream setUp(int fd)
{
    Stream s{fd, Way::asIs, isJournalStream(fd), 0, false};
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return s;
    if (S_ISSOCK(st.st_mode)) {
        s.way = Way::socket;
        return s;
    }
    const bool terminal = isatty(fd) != 0;
    if (!terminal && !S_ISFIFO(st.st_mode))
        return s;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Another user's terminal under su, a hung-up line or no /proc refuse
    // it; a pipe is never opened for reading as well, which would keep it
    // open for writers after its reader has gone.
    const int own = open(self, O_WRONLY | O_NONBLOCK | O_CLOEXEC | (terminal ? O_NOCTTY : 0));
    if (own >= 0) {
        s.fd = own;
        s.way = Way::ownOpen;
    } else {
        s.way = Way::flagAround;
    }
    return s;
}

ssize_t writeSome(const Stream &s, const char *text, size_t length)
{
    if (s.way == Way::socket)
        return send(s.fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (s.way != Way::flagAround)
        return write(s.fd, text, length);
    // The shared description non-blocking for the one write alone.
    const int flags = fcntl(s.fd, F_GETFL);
    if (flags < 0 || fcntl(s.fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    const ssize_t n = write(s.fd, text, length);
    const int error = errno;
    fcntl(s.fd, F_SETFL, flags);
    errno = error;
    return n;
}

bool roomWithin(const Stream &s, int ms)
{
    pollfd p{s.fd, POLLOUT, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLOUT) != 0;
}

// Returns false when the stream took none of it.
bool writeLine(Stream &s, const char *text, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = writeSome(s, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && done > 0 && roomWithin(s, kRestOfLineMs))
            continue;
        if (n < 0) {
            if (errno != EAGAIN && &s == &streams[0] && outputError == 0)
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
    streams[0] = setUp(STDOUT_FILENO);
    streams[1] = setUp(STDERR_FILENO);
    struct stat out {};
    struct stat err {};
    oneSink = fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
              out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void beginOwnLine()
{
    if (streams[1].lineOpen || (oneSink && streams[0].lineOpen)) {
        writeLine(streams[1], "\n", 1);
        streams[0].lineOpen = oneSink ? false : streams[0].lineOpen;
        streams[1].lineOpen = false;
    }
}

void consoleLine(bool toStderr, const char *text)
{
    Stream &s = streams[toStderr ? 1 : 0];
    const auto form = [&](char *at, size_t room, const char *what) {
        return s.journal ? snprintf(at, room, "%s\n", what) : snprintf(at, room, "\n%s", what);
    };
    char line[640];
    int length = 0;
    if (s.dropped > 0) {
        char count[48];
        snprintf(count, sizeof count, "%lu console line%s dropped", s.dropped,
                 s.dropped == 1 ? "" : "s");
        length = form(line, sizeof line, count);
    }
    const int added = form(line + length, sizeof line - static_cast<size_t>(length), text);
    length = std::min<int>(length + added, static_cast<int>(sizeof line) - 1);
    if (writeLine(s, line, static_cast<size_t>(length))) {
        s.dropped = 0;
        s.lineOpen = !s.journal;
    } else {
        ++s.dropped;
    }
}

void consoleLinesOf(bool toStderr, const char *text)
{
    while (*text != '\0') {
        const char *end = strchrnul(text, '\n');
        // A line of outside text is cut where a console line would be.
        constexpr size_t kMostShown = 512;
        char line[shownSize(kMostShown)];
        showText(text, std::min<size_t>(static_cast<size_t>(end - text), kMostShown), line,
                 sizeof line);
        if (line[0] != '\0')
            consoleLine(toStderr, line);
        text = *end == '\n' ? end + 1 : end;
    }
}

int consoleOutputError()
{
    return outputError;
}
