// The line's own settings compared, put back and put in words.

#include "line_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>
#include <utility>

namespace {

// The bits of each kind that this program sets (cfmakeraw's and its own).
constexpr tcflag_t kFrameBits = CSIZE | PARENB | CSTOPB;
// With CLOCAL set the driver ignores the modem's control lines; with CREAD clear nothing is
// received.
constexpr tcflag_t kModemBits = CLOCAL | CREAD;
// Apart from kInputBits, though both sit in c_iflag, so that a change of flow control is named on
// its own.
constexpr tcflag_t kSoftwareFlowBits = IXON | IXOFF | IXANY;
constexpr tcflag_t kInputBits = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL;
constexpr tcflag_t kOutputBits = OPOST;
constexpr tcflag_t kLocalBits = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

// One on/off kind of setting: the termios word it lives in, its mask there and its change bit.
// Comparing, putting back and describing all walk the same table of these.
struct Kind {
    tcflag_t termios::*flags;
    const char *name; // said with "on" or "off", as the bits stand now
    unsigned change;
    tcflag_t bits;
};

// Speed, frame and modem lines have no row: they are not plainly on or off, and are handled by
// code of their own. The two c_iflag rows must keep their masks apart.
constexpr Kind kKinds[] = {
    {&termios::c_cflag, "hardware flow control", kHardwareFlowChanged, CRTSCTS},
    {&termios::c_iflag, "software flow control", kSoftwareFlowChanged, kSoftwareFlowBits},
    {&termios::c_iflag, "input processing", kInputProcessingChanged, kInputBits},
    {&termios::c_oflag, "output processing", kOutputProcessingChanged, kOutputBits},
    {&termios::c_lflag, "echo or line editing", kLocalModesChanged, kLocalBits},
};

// Parity's sense counts only where parity is on.
tcflag_t frameBits(const termios &tio)
{
    // A leftover PARODD without PARENB is dropped, so 8N1 equals 8N1 either way, while 8E1 and 8O1
    // still differ.
    const tcflag_t frame = tio.c_cflag & kFrameBits;
    return (frame & PARENB) != 0 ? frame | (tio.c_cflag & PARODD) : frame;
}

// termios' speeds and their bauds.
using NamedSpeed = std::pair<speed_t, unsigned>;
// A speed_t is a code, not a number of bauds, hence the table.
constexpr NamedSpeed kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},        {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},        {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},      {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},  {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}};

// Returns 0 for a speed the table lacks, which no row has as its baud.
unsigned baudOf(speed_t speed)
{
    const auto *found =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                     [speed](const NamedSpeed &named) { return named.first == speed; });
    return found != std::end(kSpeeds) ? found->second : 0;
}

// Adds words at the end of text, cut where it is full.
void append(char *text, size_t size, const char *words)
{
    // text must already end in a zero within size, so that size - used is at least 1.
    const size_t used = strlen(text);
    snprintf(text + used, size - used, "%s", words);
}

// "115200", or the termios code where it names no speed of the table.
void appendSpeed(speed_t speed, char *text, size_t size)
{
    char number[32];
    const unsigned baud = baudOf(speed);
    if (baud != 0)
        snprintf(number, sizeof number, "%u", baud);
    else
        snprintf(number, sizeof number, "speed code %#o", static_cast<unsigned>(speed));
    append(text, size, number);
}

void appendFrame(const termios &tio, char *text, size_t size)
{
    const tcflag_t csize = tio.c_cflag & CSIZE;
    // CSIZE is a field of several bits, compared whole; what is left after CS5, CS6 and CS7 is
    // CS8.
    const int bits = csize == CS5 ? 5 : csize == CS6 ? 6 : csize == CS7 ? 7 : 8;
    const char parity = (tio.c_cflag & PARENB) == 0 ? 'N' : (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
    char frame[16];
    // CS7 with PARENB and CSTOPB but no PARODD gives "7E2".
    snprintf(frame, sizeof frame, "%d%c%d", bits, parity, (tio.c_cflag & CSTOPB) != 0 ? 2 : 1);
    append(text, size, frame);
}

void appendSeparated(const char *words, char *text, size_t size)
{
    if (text[0] != '\0')
        append(text, size, ", ");
    append(text, size, words);
}

} // namespace

// Gathers one bit for each kind that differs; 0 means nothing to put back.
unsigned settingsChanges(const termios &own, const termios &now)
{
    unsigned changes = 0;
    if (cfgetospeed(&own) != cfgetospeed(&now) || cfgetispeed(&own) != cfgetispeed(&now))
        changes |= kSpeedChanged;
    if (frameBits(own) != frameBits(now))
        changes |= kFrameChanged;
    if ((own.c_cflag & kModemBits) != (now.c_cflag & kModemBits))
        changes |= kModemLinesChanged;
    // The fold starts from the bits found above, so they are kept: a changed speed (1) and OPOST
    // switched on (32) give 33.
    return std::accumulate(
        std::begin(kKinds), std::end(kKinds), changes, [&](unsigned found, const Kind &kind) {
            const bool differs = (own.*kind.flags & kind.bits) != (now.*kind.flags & kind.bits);
            return differs ? found | kind.change : found;
        });
}

// Starts from a copy of now, so whatever lies outside the masks, the control characters included,
// stays as found.
termios withOwnSettings(const termios &own, const termios &now)
{
    termios back = now;
    const auto put = [&](tcflag_t termios::*flags, tcflag_t bits) {
        // Clearing the mask first also removes bits that another program set: mask 0110, now 1100
        // and own 0010 give 1010.
        back.*flags = (back.*flags & ~bits) | (own.*flags & bits);
    };
    // Parity's sense only where the program's own parity is on.
    put(&termios::c_cflag, kFrameBits | kModemBits | ((own.c_cflag & PARENB) != 0 ? PARODD : 0));
    for (const Kind &kind : kKinds)
        put(kind.flags, kind.bits);
    // The speeds go through termios' own functions, since where the structure keeps them is the
    // system's affair.
    cfsetospeed(&back, cfgetospeed(&own));
    cfsetispeed(&back, cfgetispeed(&own));
    return back;
}

// The values come from now and only the choice of kinds from changes; with no changes the text is
// empty. size must be at least 1.
void describeChanges(const termios &now, unsigned changes, char *text, size_t size)
{
    text[0] = '\0';
    if ((changes & kSpeedChanged) != 0) {
        // Output, then input where they differ: "9600/1200 baud".
        appendSpeed(cfgetospeed(&now), text, size);
        if (cfgetispeed(&now) != cfgetospeed(&now)) {
            append(text, size, "/");
            appendSpeed(cfgetispeed(&now), text, size);
        }
        append(text, size, " baud");
    }
    if ((changes & kFrameChanged) != 0) {
        // Must start empty, as appendFrame adds to what is there; "8N1" and its zero fit.
        char frame[8] = "";
        appendFrame(now, frame, sizeof frame);
        appendSeparated(frame, text, size);
    }
    if ((changes & kModemLinesChanged) != 0) {
        // Only a cleared bit gets words here.
        if ((now.c_cflag & CLOCAL) == 0)
            appendSeparated("modem lines watched", text, size);
        if ((now.c_cflag & CREAD) == 0)
            appendSeparated("receiver off", text, size);
    }
    for (const Kind &kind : kKinds) {
        if ((changes & kind.change) == 0)
            continue;
        char words[64];
        // One bit of the mask is enough for "on": ICRNL alone gives "input processing on".
        snprintf(words, sizeof words, "%s %s", kind.name,
                 (now.*kind.flags & kind.bits) != 0 ? "on" : "off");
        appendSeparated(words, text, size);
    }
}

void describeOwnSettings(const termios &own, char *text, size_t size)
{
    text[0] = '\0';
    appendSpeed(cfgetospeed(&own), text, size);
    append(text, size, " ");
    appendFrame(own, text, size);
    // Software flow control counts against "raw", hardware flow control does not: with IXON set
    // the text ends after the frame, as in "115200 8N1".
    const bool raw = (own.c_oflag & kOutputBits) == 0 && (own.c_lflag & kLocalBits) == 0 &&
                     (own.c_iflag & (kInputBits | kSoftwareFlowBits)) == 0;
    if (raw)
        appendSeparated("raw", text, size);
}
