// Core calls of the board's hardware library that tempserial uses.
//
// This header stands in for the library's own when the library is not
// installed; the calls keep the library's names and C signatures so that the
// program builds unchanged against either.
#ifndef TEMPSERIAL_WIRINGPI_H
#define TEMPSERIAL_WIRINGPI_H

#ifdef __cplusplus
extern "C" {
#endif

// Starts the millisecond clock. Returns 0, or -1 with errno set.
int wiringPiSetup(void);

// Milliseconds since wiringPiSetup, from a monotonic clock; wraps at 2^32.
unsigned int millis(void);

// Sleeps for at least howLong milliseconds.
void delay(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif
