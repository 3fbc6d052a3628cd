// The checks of the line itself: the device, who may use it, who holds it,
// and the console and login prompts on it. None of them opens the line.
#ifndef TEMPSERIAL_CHECK_LINE_CHECKS_H
#define TEMPSERIAL_CHECK_LINE_CHECKS_H

#include "check_report.h"
#include "checked_line.h"
#include "processes.h"
#include "system_kind.h"

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Whether device exists, what it is and whether it is a serial line with a
// UART behind it; fills *line. Returns whether it exists.
bool checkDevice(Report *report, Line *line, Image image);

// The driver's type of a character device from a table in /proc/tty/drivers'
// form ("serial", "pty:slave"), or "" where no driver has it.
void ttyDriverTypeIn(FILE *drivers, dev_t device, char *type, size_t typeLen);

// Whether this user, and the services' groups, may read and write the line.
void checkAccess(Report *report, const Line &line);

// Who else has the line open.
void checkHeld(Report *report, const Line &line, const Holders &holders);

// A living program's lock file on the line (LCK..ttyS0, minicom's name of
// its path), which turns the program away, named as the other holders are.
// Says nothing where there is none.
void checkLockFile(Report *report, const Line &line, const Holders &holders);

// Whether the kernel's console is on the line; returns whether it is.
bool checkConsole(Report *report, const Line &line, Image image);

// Whether a login prompt is on the line (console: the kernel's console is
// there too, and must go first).
void checkLogins(Report *report, const Line &line, const Holders &holders, bool console);

#endif
