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

#include "serial_report.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The line's own service. A holder running in one of its names (an alias
// of the template, say) is named by the name it was found by, so that the
// holders' check knows it for the line's own.
LineService lineService(Holders *holders, const Line &line)
{
    std::vector<std::string> units;
    if (holders != nullptr) {
        for (const Process &p : holders->found) {
            if (!p.userUnit && p.unit[0] != '\0')
                units.emplace_back(p.unit);
        }
    }
    LineService service = findLineService(units, line, kDefaultSerialDevice);
    if (holders == nullptr)
        return service;
    for (Process &p : holders->found) {
        if (!p.userUnit && service.cannotTell.empty() && isServiceName(service, p.unit) &&
            service.unit.size() < sizeof p.unit)
            snprintf(p.unit, sizeof p.unit, "%s", service.unit.c_str());
    }
    return service;
}

} // namespace

int checkBoard(const char *device, const char *thermalZone)
{
    Report report{0};
    const Image image = whichImage();
    Line line{device, "", "", {}, false, false};
    static Holders holders;
    LineService service{};
    if (checkDevice(&report, &line, image) && line.serial) {
        holders = watchForHolders(line);
        service = lineService(&holders, line);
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
            checkLockFile(&report, line, holders);
            const bool console = checkConsole(&report, line, image);
            checkLogins(&report, line, holders, console);
        }
    } else if (line.present) {
        service = lineService(nullptr, line);
        // Whoever has /dev/null open holds no serial line.
        checkAccess(&report, line);
        for (const char *what : {"held", "console", "login"})
            say(&report, true, what, "cannot be checked: it is not a serial line");
    } else {
        service = lineService(nullptr, line);
        for (const char *what : {"access", "held", "console", "login"})
            say(&report, true, what, "cannot be checked without the device");
    }
    checkBoardAndUarts(&report, line, image);
    checkService(&report, service);
    Scratch scratch = makeScratch();
    checkReading(&report, readingWay(thermalZone, service), &scratch, image);
    checkPower(&report, &scratch);
    dropScratch(&scratch);
    return report.problems == 0 ? 0 : 1;
}
