// The checks of the board around the line: its model and UARTs, a reading
// taken as the program takes it, and the supply and the cooling.
#ifndef TEMPSERIAL_CHECK_BOARD_CHECKS_H
#define TEMPSERIAL_CHECK_BOARD_CHECKS_H

#include "check_report.h"
#include "checked_line.h"
#include "line_service.h"
#include "system_kind.h"

#include <string>

// The board's model, and for a Raspberry Pi its UART arrangement.
void checkBoardAndUarts(Report *report, const Line &line, Image image);

// The device of the header's UART (pins 8 and 10) on a Raspberry Pi, as this
// system names it ("/dev/ttyAMA0"), or "" where the board is none or that
// UART has no line here.
void headerUart(char *device, size_t deviceLen);

// A scratch folder of the check's own under $TMPDIR (or /tmp), so that the
// working directory is neither needed nor touched.
struct Scratch {
    char path[PATH_MAX];
    int fd;
    int error; // why there is none
};

// A scratch folder under $TMPDIR (or /tmp); fd is -1 where none could be made.
Scratch makeScratch();

// Removes the scratch folder and what is in it.
void dropScratch(Scratch *scratch);

// How the reading is taken: as --check was told, else with the words the
// line's running service was given, which is said with the reading.
struct ReadingWay {
    const char *thermalZone; // nullptr: vcgencmd
    std::string zone;        // what thermalZone points at, where it is the service's
    std::string said;        // after the reading: whose words it was taken with
    std::string untold;      // where no reading is taken: why
};

// The way to read: as --check was told (thermalZone), else as the line's
// service, where it runs, was told.
ReadingWay readingWay(const char *thermalZone, const LineService &service);

// One reading, with the program's range rule. A stop ends the check.
void checkReading(Report *report, const ReadingWay &way, Scratch *scratch, Image image);

// get_throttled's answer, read strictly: "throttled=0x" and one to eight hex
// digits, a newline at most after them. Leaves the value as it is shown
// ("0x50005") in value.
bool readThrottled(const char *answer, unsigned long *bits, char *value, size_t valueLen);

// The supply and the cooling, from vcgencmd get_throttled. A stop ends the
// check.
void checkPower(Report *report, Scratch *scratch);

#endif
