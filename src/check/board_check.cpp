// tempserial --check: the checks in the order a user would fix what they
// find, and the verdict. It only looks: the line is never opened (an open
// raises DTR and RTS, and the last close drops them, which resets many
// boards on USB serial), so all it learns of the line comes from stat,
// /proc and sysfs.

#include "board_check.h"

#include "board_checks.h"
#include "check_report.h"
#include "line_checks.h"
#include "processes.h"

#include <initializer_list>

int checkBoard(const char *device, const char *thermalZone)
{
    Report report{0};
    const Image image = whichImage();
    Line line{device, "", "", {}, false, false};
    // The line's own service, where one holds it, is the one whose reading
    // is taken.
    const char *holdingService = nullptr;
    static Holders holders;
    if (checkDevice(&report, &line, image) && line.serial) {
        holders = watchForHolders(line);
        for (int i = 0; i < holders.count && holdingService == nullptr; ++i) {
            if (isTempserialService(holders.found[i]))
                holdingService = holders.found[i].unit;
        }
        checkAccess(&report, line);
        checkHeld(&report, line, holders);
        checkLockFile(&report, line);
        const bool console = checkConsole(&report, line, image);
        checkLogins(&report, line, holders, console);
    } else if (line.present) {
        // Whoever has /dev/null open holds no serial line.
        checkAccess(&report, line);
        for (const char *what : {"held", "console", "login"})
            say(&report, true, what, "cannot be checked: it is not a serial line");
    } else {
        for (const char *what : {"access", "held", "console", "login"})
            say(&report, true, what, "cannot be checked without the device");
    }
    checkBoardAndUarts(&report, line, image);
    Scratch scratch = makeScratch();
    checkReading(&report, readingWay(thermalZone, line, holdingService), &scratch, image);
    checkPower(&report, &scratch);
    dropScratch(&scratch);
    return report.problems == 0 ? 0 : 1;
}
