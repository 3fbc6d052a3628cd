// tempserial --check: whether this board can run the program on a line, one
// line per condition, in the order a user would fix them.
#ifndef TEMPSERIAL_BOARD_CHECK_H
#define TEMPSERIAL_BOARD_CHECK_H

// Prints the report on standard output: lines that begin with "ok" or
// "problem", each problem with the one thing to do. Sends nothing on device
// and leaves it as it was. Readings come from thermalZone, or vcgencmd where
// it is nullptr. Returns 0 when all the program needs holds, else 1.
int checkBoard(const char *device, const char *thermalZone);

#endif
