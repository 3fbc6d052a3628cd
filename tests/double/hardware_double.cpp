// A test double of the hardware library, linked into the program in place of
// the real one. Its behaviour comes from the environment and every call is
// written to a log, so a test can run the program's own main and see what it
// asked of the hardware and when:
//   DOUBLE_LOG             file the calls are written to, one a line
//   DOUBLE_OPEN_ERRNO      serialOpen fails with this errno
//   DOUBLE_SETUP_RESULT    what wiringPiSetup returns (default 0)
//   DOUBLE_SETUP_ERRNO     errno left by wiringPiSetup
//   DOUBLE_CLOCK_START     the clock's first value (default 0)
//   DOUBLE_CLOCK_RATE      clock milliseconds per real one (default 1; 0
//                          stops the clock but for the step below)
//   DOUBLE_FRAMES          the process ends with status 0 after this many
//                          frames (three bytes each)
//   DOUBLE_STOP_AT_BYTE    SIGTERM is raised right after this many-th byte
// Besides the real time it follows, the clock moves on 1 ms at each millis
// call, so that every read gives a value of its own. The line is a
// pseudo-terminal of the double's own, whose other side nobody reads: the
// program gets a descriptor it can lock, poll and write.

#include <wiringPi.h>
#include <wiringSerial.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

uint32_t clockStart = 0;
uint32_t clockReads = 0;
uint64_t clockRate = 1;
timespec setupTime{};
bool clockStarted = false;
unsigned bytesDone = 0;
int openedLine = -1;

unsigned long setting(const char *name, unsigned long otherwise)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? strtoul(value, nullptr, 0) : otherwise;
}

void logCall(const char *name, const std::string &detail = "")
{
    static FILE *log = nullptr;
    if (log == nullptr) {
        const char *path = getenv("DOUBLE_LOG");
        log = fopen(path != nullptr ? path : "/dev/null", "w");
        if (log == nullptr)
            abort();
    }
    fprintf(log, "%s %s\n", name, detail.c_str());
    fflush(log);
}

} // namespace

extern "C" int serialOpen(const char *device, const int baud)
{
    logCall("serialOpen", std::string(device) + " " + std::to_string(baud));
    const unsigned long error = setting("DOUBLE_OPEN_ERRNO", 0);
    if (error != 0) {
        errno = static_cast<int>(error);
        return -1;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        abort();
    openedLine = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (openedLine < 0)
        abort();
    return openedLine;
}

extern "C" void serialPutchar(const int fd, const unsigned char c)
{
    logCall("serialPutchar",
            std::string(fd == openedLine ? "opened" : "other") + " " + std::to_string(c));
    if (write(fd, &c, 1) != 1)
        abort();
    ++bytesDone;
    if (bytesDone == setting("DOUBLE_STOP_AT_BYTE", 0))
        raise(SIGTERM);
    if (bytesDone == 3 * setting("DOUBLE_FRAMES", 0))
        exit(0);
}

extern "C" int wiringPiSetup(void)
{
    logCall("wiringPiSetup");
    clockStart = static_cast<uint32_t>(setting("DOUBLE_CLOCK_START", 0));
    clockRate = setting("DOUBLE_CLOCK_RATE", 1);
    clock_gettime(CLOCK_MONOTONIC, &setupTime);
    clockStarted = true;
    errno = static_cast<int>(setting("DOUBLE_SETUP_ERRNO", 0));
    const char *result = getenv("DOUBLE_SETUP_RESULT");
    return result ? static_cast<int>(strtol(result, nullptr, 0)) : 0;
}

extern "C" unsigned int millis(void)
{
    if (!clockStarted)
        abort(); // the clock is only read after setup
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t realMs = (static_cast<int64_t>(t.tv_sec) - setupTime.tv_sec) * 1000 +
                           (static_cast<int64_t>(t.tv_nsec) - setupTime.tv_nsec) / 1000000;
    const uint32_t now = clockStart + clockReads++ +
                         static_cast<uint32_t>(static_cast<uint64_t>(realMs) * clockRate);
    logCall("millis", std::to_string(now));
    return now;
}
