// Serial calls of the board's hardware library that tempserial uses.
//
// Stands in for the library's own header when the library is not installed.
#ifndef TEMPSERIAL_WIRINGSERIAL_H
#define TEMPSERIAL_WIRINGSERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

// Opens device as a raw 8N1 line at baud, both directions, no flow control,
// modem lines ignored, blocking writes. Returns the descriptor, or -1 with
// errno set: ENOENT and the like from open, ENOTTY for a device that is not a
// terminal, EINVAL for a speed the line does not support.
int serialOpen(const char *device, const int baud);

// Writes one byte to the line.
void serialPutchar(const int fd, const unsigned char c);

#ifdef __cplusplus
}
#endif

#endif
