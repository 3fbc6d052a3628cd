// Sends readings to the device on the board's serial line, each one as a
// three-byte frame (temperature_frame.h).
#ifndef TEMPSERIAL_SERIAL_REPORT_H
#define TEMPSERIAL_SERIAL_REPORT_H

#include "failure_cause.h"
#include "lock_file.h"
#include "temperature_answer.h"
#include "temperature_frame.h"

#include <sys/stat.h>
#include <termios.h>

// Why a reading outside -128 to 127 degrees is not sent.
constexpr const char *kOutsideTheFrame = "a frame carries -128 to 127 degrees";

// The line used when none is named on the command line.
extern const char *const kDefaultSerialDevice;

// A program that keeps changing the line's settings (a getty re-sets it at
// each prompt) is told once, and again only after this many frames in a row
// found the settings as the program left them: half a minute.
constexpr int kSettingsCleanStretch = 6;

// Whether another program has been changing the line's settings lately.
struct SettingsWatch {
    bool said;       // told, and no clean stretch since
    int cleanFrames; // frames in a row since then that found them intact
};

// The line and whether it is up: fd is -1 while the line is lost, so that
// nothing is ever written to a stale descriptor.
struct SerialLink {
    const char *device;
    int fd;
    int lock;       // a second descriptor of the line, holding its lock
    bool exclusive; // this program made the line exclusive, and clears it
    termios own;    // the settings as the open left them, kept at each frame
    SettingsWatch settings;
    LockPath lockFile;  // the lock file this program made for the line, or ""
    bool lockFileNoted; // a line taken without one of its own has been told
};

// Opens device at 115200 baud and holds it for this program alone: its lock
// file (lock_file.h) first, then a lock and the exclusive flag on the line.
// Returns false with the cause in *why: the system's error text, and where
// another program holds the line, that it does and how. A line that can be
// taken but not given a lock file of its own (the lock folder missing or not
// writable, another user's stale lock file in it) is taken all the same,
// and that is said once.
bool openSerialLink(SerialLink *link, const char *device, Cause *why);

// What became of a frame.
enum class Sent {
    yes,
    lineLost,   // the line has gone: unplugged, hung up, taking no bytes
    stopped,    // a stop signal came; the frame is out whole, or none of it
    notCarried, // the reading is outside what a frame carries: nothing sent
};

struct SendResult {
    Sent outcome;
    int signal; // the stop signal that came, if any (also with lineLost)
};

// Writes the reading's frame on the line, which must be up, for a reading a
// frame can carry (frameCanCarry). The line's settings are looked at first,
// and where another program changed them, set back at once and said on the
// console (see SettingsWatch). Returns:
// - yes: the frame is out;
// - lineLost: the cause is in *why; the link is closed, and openSerialLink
//   may be tried again;
// - stopped: a stop came before the first byte (nothing sent) or during the
//   frame, which was then finished.
SendResult sendReading(SerialLink *link, const TemperatureReading &reading, Cause *why);

// Sends the reading shown as shownValue, opening a lost line again first.
// Says on the console what became of it: a reading no frame carries, the
// line lost (once, when it happens; the tries to open it again are quiet
// until one works), the line back.
// Returns what became of the frame, and where it is not out, why in
// *unsent, as the service status shows it.
SendResult sendOrReopen(SerialLink *link, const TemperatureReading &reading, const char *shownValue,
                        Cause *unsent);

// Whether the line counts as shared for its settings: another program
// changed them, and they have not stayed as they were set back since.
bool settingsChangedLately(const SerialLink &link);

// Whether a node is a Unix98 pseudo-terminal's slave (majors 136 to 143).
bool isPseudoTerminalNode(const struct stat &node);

// Lets go of the line, if it is up, and of its lock file.
void closeSerialLink(SerialLink *link);

#endif
