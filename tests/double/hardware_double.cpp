// A test double of the hardware library, linked into the program in place of
// the real one. Its behaviour comes from the environment and every call is
// written to a log, so a test can run the program's own main and see what it
// asked of the hardware and when:
//   DOUBLE_LOG             file the calls are written to, one a line
//   DOUBLE_OPEN_ERRNO      serialOpen fails with this errno
//   DOUBLE_SETUP_RESULT    what wiringPiSetup returns (default 0)
//   DOUBLE_SETUP_ERRNO     errno left by wiringPiSetup
//   DOUBLE_CLOCK_START     the clock's first value (default 0)
//   DOUBLE_SLEEP_ADVANCE   how far delay moves the clock (default: the delay)
//   DOUBLE_SLEEPS          the process ends with status 0 in this many-th delay
//   DOUBLE_STOP_AT_BYTE    SIGTERM is raised right after this many-th byte
// The clock moves on 1 ms at each millis call, so a polling loop ends. The
// line is a pseudo-terminal of the double's own, whose other side nobody
// reads: the program gets a descriptor it can lock, poll and write.

#include <wiringPi.h>
#include <wiringSerial.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

uint32_t clockNow = 0;
bool clockStarted = false;
unsigned sleepsDone = 0;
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
    if (++bytesDone == setting("DOUBLE_STOP_AT_BYTE", 0))
        raise(SIGTERM);
}

extern "C" int wiringPiSetup(void)
{
    logCall("wiringPiSetup");
    clockNow = static_cast<uint32_t>(setting("DOUBLE_CLOCK_START", 0));
    clockStarted = true;
    errno = static_cast<int>(setting("DOUBLE_SETUP_ERRNO", 0));
    const char *result = getenv("DOUBLE_SETUP_RESULT");
    return result ? static_cast<int>(strtol(result, nullptr, 0)) : 0;
}

extern "C" unsigned int millis(void)
{
    if (!clockStarted)
        abort(); // the clock is only read after setup
    const uint32_t now = clockNow++;
    logCall("millis", std::to_string(now));
    return now;
}

extern "C" void delay(unsigned int howLong)
{
    logCall("delay", std::to_string(howLong));
    clockNow += static_cast<uint32_t>(setting("DOUBLE_SLEEP_ADVANCE", howLong));
    if (++sleepsDone == setting("DOUBLE_SLEEPS", 0))
        exit(0);
}
