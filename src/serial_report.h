// Sends readings to the device on the board's serial line, each one as a
// three-byte frame (temperature_frame.h).
#ifndef TEMPSERIAL_SERIAL_REPORT_H
#define TEMPSERIAL_SERIAL_REPORT_H

#include "temperature_answer.h"
#include "temperature_frame.h"

#include <cstddef>

// The line used when none is named on the command line.
extern const char *const kDefaultSerialDevice;

// The line and whether it is up: fd is -1 while the line is lost, so that
// nothing is ever written to a stale descriptor.
struct SerialLink {
    const char *device;
    int fd;
    int lock; // a second descriptor of the line, holding its lock
};

// Opens device at 115200 baud and holds it for this program alone. Returns 0,
// or -1 with errno set (EBUSY: another program holds the line).
int openSerialLink(SerialLink *link, const char *device);

// The cause of a failed open, for the console: the system's error text, and
// for EBUSY who holds the line.
const char *describeOpenFailure(int error);

// Writes the reading's frame on the line, which must be up, for a reading a
// frame can carry (frameCanCarry). Returns 0; -1 when the line has gone
// (unplugged, hung up, taking no bytes): the link is then closed, the cause
// written to why, and openSerialLink may be tried again; or the stop signal
// (stop_signals.h) that came before the frame's first byte, which is then
// not sent.
int sendReading(SerialLink *link, const TemperatureReading &reading, char *why, size_t whyLen);

// Lets go of the line, if it is up.
void closeSerialLink(SerialLink *link);

#endif
