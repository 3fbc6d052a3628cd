// Serial report: the line's device and speed, and the temperature frame.

#include "serial_report.h"

#include <wiringSerial.h>

// Set at build time for boards whose header UART is another device node.
#ifndef TEMPSERIAL_SERIAL_DEVICE
#define TEMPSERIAL_SERIAL_DEVICE "/dev/ttyAMA0"
#endif

namespace {

constexpr const char *kSerialDevice = TEMPSERIAL_SERIAL_DEVICE;

unsigned char lowByte(int32_t value)
{
    return static_cast<unsigned char>(static_cast<uint32_t>(value) & 0xFFu);
}

} // namespace

int openSerialLink()
{
    return serialOpen(kSerialDevice, kSerialBaud);
}

void sendReading(int link, const TemperatureReading &reading)
{
    serialPutchar(link, kFrameMarker);
    serialPutchar(link, lowByte(reading.whole));
    serialPutchar(link, lowByte(reading.tenths));
}
