// Serial line set-up and output over termios, in place of the hardware
// library's serial module.

#include <wiringSerial.h>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The speeds termios can name; anything else is refused rather than rounded,
// since a peer at another speed would read only garbage.
speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
    }
}

// Raw 8N1, no flow control in either form, modem lines ignored so a missing
// DCD neither blocks the open nor hangs up the line.
void makeRawLine(termios &tio, speed_t speed)
{
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

// Some drivers accept tcsetattr yet keep part of the request, so compare
// what the line now holds with what was asked.
bool lineTook(const termios &want, const termios &got)
{
    const tcflag_t frame = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    return cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want) &&
           (got.c_cflag & frame) == (want.c_cflag & frame) && (got.c_iflag & (IXON | IXOFF)) == 0 &&
           (got.c_lflag & ICANON) == 0;
}

int setUpLine(int fd, speed_t speed)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return -1;
    makeRawLine(tio, speed);
    int r;
    do {
        r = tcsetattr(fd, TCSANOW, &tio);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return -1;
    termios got{};
    if (tcgetattr(fd, &got) != 0)
        return -1;
    if (!lineTook(tio, got)) {
        errno = EINVAL;
        return -1;
    }
    // No flush: the program never reads the line, so what waits in its input
    // queue is another reader's (a cat, a getty), and what waits to go out
    // was queued by another program; neither is this program's to drop.
    return 0;
}

int closeFailing(int fd, int error)
{
    close(fd);
    errno = error;
    return -1;
}

} // namespace

extern "C" int serialOpen(const char *device, const int baud)
{
    const speed_t speed = speedFor(baud);
    if (speed == B0) {
        errno = EINVAL;
        return -1;
    }
    // Non-blocking only for the open itself, which on some UARTs waits for
    // carrier; close-on-exec so the shell and vcgencmd do not inherit the line.
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (isatty(fd) == 0)
        return closeFailing(fd, ENOTTY);
    if (setUpLine(fd, speed) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return closeFailing(fd, errno);
    return fd;
}

extern "C" void serialPutchar(const int fd, const unsigned char c)
{
    // A write cut short by a caught signal has written nothing; try again so
    // the byte is not lost from the middle of a frame.
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}
