// tempserial --check: the checks in the order a user would fix what they
// find, and the verdict. It only looks: the line is never opened (an open
// raises DTR and RTS, and the last close drops them, which resets many
// boards on USB serial), so all it learns of the line comes from stat,
// /proc and sysfs.

#include "board_check.h"

#include "board_checks.h"
#include "check_report.h"
#include "checked_line.h"
#include "line_checks.h"
#include "processes.h"
#include "shown_text.h"
#include "system_kind.h"

#include <algorithm>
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
        const auto own =
            std::find_if(holders.found.begin(), holders.found.end(), isTempserialService);
        if (own != holders.found.end())
            holdingService = own->unit;
        if (holders.gone) {
            // What stat showed a moment ago is not there now: nothing of it
            // can be told, and no access to it is missing.
            say(&report, false, "device",
                "%s went away while it was checked (unplugged, or its other side closed): "
                "plug it in and run the check again",
                shown(line.device).text);
            for (const char *what : {"access", "held", "console", "login"})
                say(&report, true, what, "cannot be checked: the device went away");
        } else {
            checkAccess(&report, line);
            checkHeld(&report, line, holders);
            const bool console = checkConsole(&report, line, image);
            checkLogins(&report, line, holders, console);
        }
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
