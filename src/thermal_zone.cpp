// The thermal zone: the processor's zone under /sys/class/thermal, and its
// temperature file read without waiting.

#include "thermal_zone.h"

#include "shown_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool findThermalZone(const char *root, char *path, size_t pathLen)
{
    for (int zone = 0; zone < 64; ++zone) {
        char typeFile[256];
        snprintf(typeFile, sizeof typeFile, "%s/thermal_zone%d/type", root, zone);
        FILE *type = fopen(typeFile, "re");
        if (type == nullptr)
            continue;
        char name[64] = "";
        const bool cpu =
            fgets(name, sizeof name, type) != nullptr && strcmp(name, "cpu-thermal\n") == 0;
        fclose(type);
        if (cpu)
            return snprintf(path, pathLen, "%s/thermal_zone%d/temp", root, zone) <
                   static_cast<int>(pathLen);
    }
    return snprintf(path, pathLen, "%s/thermal_zone0/temp", root) < static_cast<int>(pathLen);
}

namespace {

// A regular file only: a FIFO or a device node given as the zone would hold
// the program in open or read (and opening a serial line's node raises its
// DTR). The file is looked at through an O_PATH descriptor, which opens
// nothing, and only then opened through that descriptor, so it is the file
// that was looked at. Returns the stream, or nullptr with the cause.
FILE *openThermalZone(const char *path, ProbeNotes *notes)
{
    const ProbeFailure kind = ProbeFailure::thermalZone;
    const int where = open(path, O_PATH | O_CLOEXEC);
    struct stat st {};
    if (where < 0 || fstat(where, &st) != 0) {
        failWith(notes, kind, "cannot open %.200s: %s", shown(path).text, strerror(errno));
        if (where >= 0)
            close(where);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        failWith(notes, kind, "%.200s is %s, not a regular file", shown(path).text,
                 kindOfFile(st.st_mode));
        close(where);
        return nullptr;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", where);
    int fd = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) // no /proc: the path once more, checked again
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    struct stat opened {};
    close(where);
    if (fd >= 0 &&
        (fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)) {
        close(fd);
        failWith(notes, kind, "%.200s changed while it was opened", shown(path).text);
        return nullptr;
    }
    FILE *zone = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (zone == nullptr) {
        failWith(notes, kind, "cannot open %.200s: %s", shown(path).text,
                 strerror(fd >= 0 ? errno : error));
        if (fd >= 0)
            close(fd);
    }
    return zone;
}

} // namespace

ProbeFailure readThermalZone(const char *path, TemperatureReading *reading, ProbeNotes *notes)
{
    FILE *zone = openThermalZone(path, notes);
    if (zone == nullptr)
        return notes->kind;
    Cause fault{};
    const bool parsed = parseMillidegrees(zone, reading, &fault);
    fclose(zone);
    if (!parsed)
        failWith(notes, ProbeFailure::thermalZone, "%.200s: %.100s", shown(path).text, fault.text);
    return notes->kind;
}
