// busctl, run under a time limit, asked for two interfaces' properties at a
// time; its answers are read by bus_answer.

#include "systemd_unit.h"

#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// systemd answers at once; a bus that takes longer than this is stuck.
constexpr int kBusLimitMs = 5000;
// busctl comes with systemd, where systemd puts it: never from PATH, which
// whoever runs the check may have set.
constexpr const char *kBusctls[] = {"/usr/bin/busctl", "/bin/busctl"};

constexpr const char *kSystemBus = "/run/dbus/system_bus_socket";

const char *findBusctl()
{
    for (const char *path : kBusctls) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return nullptr;
}

// Runs busctl get-property for the unit's properties of one interface; its
// answers, one a line, into answers.
bool getProperties(const char *unit, const char *interface, const char *const *names, int count,
                   char *answers, size_t answersLen, Cause *why)
{
    // Without the system bus (a minimal Debian without dbus) busctl cannot
    // reach systemd, not even for root.
    if (getenv("DBUS_SYSTEM_BUS_ADDRESS") == nullptr && access(kSystemBus, F_OK) != 0) {
        setCause(why, "%s", "the system bus does not run here (it comes with the package dbus)");
        return false;
    }
    const char *busctl = findBusctl();
    if (busctl == nullptr) {
        setCause(why, "%s", "busctl is not installed");
        return false;
    }
    char path[512];
    unitObjectPath(unit, path, sizeof path);
    char iface[64];
    snprintf(iface, sizeof iface, "org.freedesktop.systemd1.%s", interface);
    static char program[] = "busctl";
    static char json[] = "--json=short";
    static char noPager[] = "--no-pager";
    static char get[] = "get-property";
    static char service[] = "org.freedesktop.systemd1";
    char *argv[16] = {program, json, noPager, get, service, path, iface};
    int argc = 7;
    for (int i = 0; i < count && argc < 15; ++i)
        argv[argc++] = const_cast<char *>(names[i]);
    const int output = memfd_create("busctl", MFD_CLOEXEC);
    if (output < 0) {
        setCause(why, "cannot keep busctl's answer: %s", strerror(errno));
        return false;
    }
    char errors[200] = "";
    const ChildResult result = runChild(busctl, argv, output, kBusLimitMs, errors, sizeof errors);
    const ssize_t n = pread(output, answers, answersLen - 1, 0);
    close(output);
    answers[n > 0 ? n : 0] = '\0';
    errors[strcspn(errors, "\n")] = '\0';
    if (result.end == ChildEnd::cannotStart) {
        setCause(why, "busctl cannot be run: %s", strerror(result.error));
        return false;
    }
    if (result.end != ChildEnd::ended || !WIFEXITED(result.status) ||
        WEXITSTATUS(result.status) != 0) {
        setCause(why, "systemd's bus did not answer%s%.200s", errors[0] != '\0' ? ": " : "",
                 errors[0] != '\0' ? errors : "");
        return false;
    }
    if (n <= 0 || static_cast<size_t>(n) >= answersLen - 1) {
        setCause(why, "%s", "busctl's answer was not understood");
        return false;
    }
    return true;
}

// The next line of answers, NUL-ended in place; nullptr after the last.
char *nextLine(char **at)
{
    if (**at == '\0')
        return nullptr;
    char *line = *at;
    char *end = strchr(line, '\n');
    if (end != nullptr) {
        *end = '\0';
        *at = end + 1;
    } else {
        *at = line + strlen(line);
    }
    return line;
}

} // namespace

void unitObjectPath(const char *unit, char *path, size_t pathLen)
{
    size_t used =
        static_cast<size_t>(snprintf(path, pathLen, "%s", "/org/freedesktop/systemd1/unit/"));
    for (const char *c = unit; *c != '\0' && used + 4 < pathLen; ++c) {
        const bool plain =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        used += static_cast<size_t>(
            plain ? snprintf(path + used, pathLen - used, "%c", *c)
                  : snprintf(path + used, pathLen - used, "_%02x", static_cast<unsigned char>(*c)));
    }
}

bool askSystemd(const char *unit, UnitView *view, Cause *why)
{
    memset(view, 0, sizeof *view);
    static char answers[65536];
    constexpr const char *kUnit[] = {"LoadState", "ActiveState", "UnitFileState",
                                     "NeedDaemonReload", "DropInPaths"};
    if (!getProperties(unit, "Unit", kUnit, 5, answers, sizeof answers, why))
        return false;
    char *at = answers;
    const char *line[5] = {};
    for (int i = 0; i < 5; ++i)
        line[i] = nextLine(&at);
    bool understood = line[4] != nullptr &&
                      busString(line[0], view->loadState, sizeof view->loadState) &&
                      busString(line[1], view->activeState, sizeof view->activeState) &&
                      busString(line[2], view->fileState, sizeof view->fileState) &&
                      busBool(line[3], &view->needsReload) && busStrings(line[4], &view->dropIns);
    if (understood && strcmp(view->loadState, "loaded") == 0) {
        constexpr const char *kService[] = {"ExecStart", "Environment", "EnvironmentFiles",
                                            "WorkingDirectory", "MainPID"};
        if (!getProperties(unit, "Service", kService, 5, answers, sizeof answers, why))
            return false;
        at = answers;
        for (int i = 0; i < 5; ++i)
            line[i] = nextLine(&at);
        understood = line[3] != nullptr &&
                     busCommand(line[0], view->program, sizeof view->program, &view->argv) &&
                     busStrings(line[1], &view->environment) && busFiles(line[2], &view->files) &&
                     busString(line[3], view->workingDirectory, sizeof view->workingDirectory) &&
                     line[4] != nullptr && busNumber(line[4], &view->mainPid);
    }
    if (!understood)
        setCause(why, "%s", "systemd's answer was not understood");
    return understood;
}
