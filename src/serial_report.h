// Sends readings to the device on the board's serial line.
//
// Each reading goes out as one three-byte frame, nothing before or after it:
//   0x26 ('&')   frame marker
//   whole        low 8 bits, so a peer reads it as a signed byte
//   tenths       0 to 9
#ifndef TEMPSERIAL_SERIAL_REPORT_H
#define TEMPSERIAL_SERIAL_REPORT_H

#include "temperature_probe.h"

constexpr unsigned char kFrameMarker = 0x26;
constexpr int kSerialBaud = 115200;

// Opens the serial line at 115200 baud. Returns the descriptor, or a negative
// value with errno set.
int openSerialLink();

// Writes the reading's frame to the line. Write failures are not reported:
// the next reading follows in five seconds either way.
void sendReading(int link, const TemperatureReading &reading);

#endif
