// The services' options, read as systemd reads them: EnvironmentFile= outranks
// Environment=, an empty EnvironmentFile= drops the files named before it,
// and the template's drop-ins come before the instance's. Plain arrays, as
// the rest of the program: nothing here is worth the C++ library's weight.

#include "service_options.h"

#include "check_report.h"
#include "command_line.h"
#include "environment_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kEnvironmentFile = "/etc/default/tempserial";
constexpr const char *kUnitFolders[] = {"/etc/systemd/system", "/run/systemd/system"};
constexpr const char *kVariable = "TEMPSERIAL_OPTIONS=";
constexpr int kMostFiles = 8;
constexpr int kMostDropIns = 32;

// What an environment file gives TEMPSERIAL_OPTIONS, read whole as systemd
// reads it. Returns false where it gives nothing; *missing where the file
// cannot be read.
bool optionsInFile(const char *path, char *options, size_t optionsLen, int *missing)
{
    static char text[65536];
    *missing = readWholeFile(path, text, sizeof text) < 0 ? errno : 0;
    if (*missing != 0)
        return false;
    return environmentFileValue(text, "TEMPSERIAL_OPTIONS", options, optionsLen);
}

struct UnitSettings {
    char files[kMostFiles][PATH_MAX]; // EnvironmentFile=, in order
    bool required[kMostFiles];        // named without '-': the unit fails without it
    int fileCount;
    char environment[256]; // Environment=TEMPSERIAL_OPTIONS=
    char environmentFrom[PATH_MAX];
    bool ownSettings; // a drop-in of the unit's own says something
};

// Environment= takes words, each NAME=value, quoted or not.
void takeEnvironment(const char *words, const char *from, UnitSettings *s)
{
    for (const char *at = words; *at != '\0';) {
        at += strspn(at, " ");
        if (*at == '\0')
            break;
        const bool quoted = *at == '"' || *at == '\'';
        const char *start = quoted ? at + 1 : at;
        const char *end = quoted ? strchr(start, *at) : strchr(start, ' ');
        if (end == nullptr)
            end = start + strlen(start);
        const size_t length = static_cast<size_t>(end - start);
        if (length >= strlen(kVariable) && strncmp(start, kVariable, strlen(kVariable)) == 0) {
            snprintf(s->environment, sizeof s->environment, "%.*s",
                     static_cast<int>(length - strlen(kVariable)), start + strlen(kVariable));
            snprintf(s->environmentFrom, sizeof s->environmentFrom, "%s", from);
        }
        at = *end != '\0' ? end + 1 : end;
    }
}

void readDropIn(const char *path, bool own, UnitSettings *s)
{
    FILE *f = fopen(path, "re");
    char line[1024];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "EnvironmentFile=", 16) == 0) {
            const char *file = line + 16;
            if (*file == '\0') {
                s->fileCount = 0;
            } else if (s->fileCount < kMostFiles) {
                s->required[s->fileCount] = *file != '-';
                snprintf(s->files[s->fileCount++], PATH_MAX, "%s", *file == '-' ? file + 1 : file);
            }
            s->ownSettings = s->ownSettings || own;
        } else if (strncmp(line, "Environment=", 12) == 0) {
            takeEnvironment(line + 12, path, s);
            s->ownSettings = s->ownSettings || own;
        }
    }
    if (f != nullptr)
        fclose(f);
}

struct DropIns {
    char paths[kMostDropIns][PATH_MAX];
    int count;
};

const char *baseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The drop-ins of a unit, in the folders systemd reads them from, in the
// order of their names.
void findDropIns(const char *unit, DropIns *found)
{
    found->count = 0;
    for (const char *folder : kUnitFolders) {
        char dir[PATH_MAX];
        snprintf(dir, sizeof dir, "%s/%s.d", folder, unit);
        DIR *d = opendir(dir);
        for (dirent *e;
             d != nullptr && found->count < kMostDropIns && (e = readdir(d)) != nullptr;) {
            const size_t length = strlen(e->d_name);
            if (length <= 5 || strcmp(e->d_name + length - 5, ".conf") != 0)
                continue;
            const int n = snprintf(found->paths[found->count], PATH_MAX, "%s/%s", dir, e->d_name);
            if (n > 0 && n < PATH_MAX)
                ++found->count;
        }
        if (d != nullptr)
            closedir(d);
    }
    qsort(found->paths, static_cast<size_t>(found->count), PATH_MAX,
          [](const void *a, const void *b) {
              return strcmp(baseName(static_cast<const char *>(a)),
                            baseName(static_cast<const char *>(b)));
          });
}

void settingsOf(const char *unit, UnitSettings *s)
{
    memset(s, 0, sizeof *s);
    s->required[s->fileCount] = false;
    snprintf(s->files[s->fileCount++], PATH_MAX, "%s", kEnvironmentFile);
    static DropIns dropIns;
    const char *at = strchr(unit, '@');
    if (at != nullptr) {
        char templateUnit[128];
        snprintf(templateUnit, sizeof templateUnit, "%.*s@.service", static_cast<int>(at - unit),
                 unit);
        findDropIns(templateUnit, &dropIns);
        for (int i = 0; i < dropIns.count; ++i)
            readDropIn(dropIns.paths[i], false, s);
    }
    findDropIns(unit, &dropIns);
    for (int i = 0; i < dropIns.count; ++i)
        readDropIn(dropIns.paths[i], true, s);
}

bool enabled(const char *unit)
{
    char link[PATH_MAX];
    snprintf(link, sizeof link, "/etc/systemd/system/multi-user.target.wants/%s", unit);
    return access(link, F_OK) == 0;
}

// The instance of a name under /dev, escaped as systemd-escape --path does.
void instanceOf(const char *device, char *unit, size_t unitLen)
{
    char instance[128];
    escapeInstance(strncmp(device, "/dev/", 5) == 0 ? device + 5 : device, instance,
                   sizeof instance);
    snprintf(unit, unitLen, "tempserial@%.100s.service", instance);
}

// Reads the words the service would be started with through the program's
// own command line, in a child of its own (getopt keeps its state in
// globals), and keeps what it makes of them: the thermal zone, or the
// status it would end with at start and what it would say.
void readAsTheService(ServiceOptions *found, const char *device)
{
    const Words words = splitAsExecStart(found->options);
    char *argv[sizeof words.word / sizeof words.word[0] + 3] = {};
    int argc = 0;
    static char program[] = "tempserial";
    argv[argc++] = program;
    for (int i = 0; i < words.count; ++i)
        argv[argc++] = const_cast<char *>(words.word[i]);
    if (device != nullptr)
        argv[argc++] = const_cast<char *>(device);
    int said[2];
    int result[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        return;
    if (pipe2(result, O_CLOEXEC) != 0) {
        close(said[0]);
        close(said[1]);
        return;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(said[1], STDOUT_FILENO);
        dup2(said[1], STDERR_FILENO);
        optind = 0;
        Settings settings{};
        const CommandLineResult told = readCommandLine(argc, argv, &settings);
        fflush(stdout);
        fflush(stderr);
        if (!told.run)
            _exit(told.exitStatus);
        if (settings.check)
            _exit(kUsageStatus + 1);
        const char *zone = settings.thermalZone;
        const size_t length = zone != nullptr ? strlen(zone) + 1 : 0;
        _exit(write(result[1], zone != nullptr ? zone : "", length) == static_cast<ssize_t>(length)
                  ? 0
                  : 1);
    }
    close(said[1]);
    close(result[1]);
    int status = -1;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const ssize_t told = read(said[0], found->told, sizeof found->told - 1);
    found->told[told > 0 ? told : 0] = '\0';
    char zone[PATH_MAX] = "";
    const ssize_t n = read(result[0], zone, sizeof zone - 1);
    close(said[0]);
    close(result[0]);
    found->ends = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (found->ends == 0 && n > 0) {
        found->ends = -1;
        found->thermal = true;
        snprintf(found->zone, sizeof found->zone, "%s", zone);
    } else if (found->ends == 0 && found->told[0] == '\0') {
        found->ends = -1;
    }
    found->checks = found->ends == kUsageStatus + 1;
}

} // namespace

ServiceOptions findServiceOptions(const char *device, const char *resolved,
                                  const char *builtInDevice)
{
    // A name outside /dev (a link of the user's) names no instance.
    char units[3][128];
    const char *devices[3] = {}; // what each unit's ExecStart= names: /dev/%I, or none
    int count = 0;
    if (strncmp(device, "/dev/", 5) == 0) {
        devices[count] = device;
        instanceOf(device, units[count++], sizeof units[0]);
    }
    instanceOf(resolved, units[count], sizeof units[0]);
    if (count == 0 || strcmp(units[count], units[0]) != 0)
        devices[count++] = resolved;
    char builtIn[PATH_MAX];
    if (realpath(builtInDevice, builtIn) != nullptr && strcmp(builtIn, resolved) == 0)
        snprintf(units[count++], sizeof units[0], "tempserial.service");
    // The first that is enabled or has settings of its own, else the first.
    static UnitSettings settings;
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i) {
        settingsOf(units[i], &settings);
        if (enabled(units[i]) || settings.ownSettings)
            chosen = i;
    }
    if (chosen < 0) {
        chosen = 0;
        settingsOf(units[0], &settings);
    }
    ServiceOptions found{};
    static_assert(sizeof found.unit == sizeof units[0], "a unit's name fits");
    memcpy(found.unit, units[chosen], sizeof found.unit);
    snprintf(found.options, sizeof found.options, "%.*s",
             static_cast<int>(sizeof found.options - 1), settings.environment);
    snprintf(found.from, sizeof found.from, "%s", settings.environmentFrom);
    for (int i = 0; i < settings.fileCount; ++i) {
        int missing = 0;
        if (optionsInFile(settings.files[i], found.options, sizeof found.options, &missing))
            snprintf(found.from, sizeof found.from, "%s", settings.files[i]);
        if (missing != 0 && settings.required[i] && found.missing[0] == '\0')
            snprintf(found.missing, sizeof found.missing, "%.3900s (%s)", settings.files[i],
                     strerror(missing));
    }
    readAsTheService(&found, chosen < count ? devices[chosen] : nullptr);
    return found;
}
