// The services' options, from systemd's own view of the unit: its merged
// Environment=, EnvironmentFile= and ExecStart=, so that no rule of drop-in
// precedence is written twice. What systemd does at the start itself
// (reading the environment files, filling in $NAME) is done here as it
// does it. Plain arrays, as the rest of the program.

#include "service_options.h"

#include "command_line.h"
#include "environment_file.h"
#include "system_files.h"
#include "system_kind.h"
#include "unit_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kOptions = "TEMPSERIAL_OPTIONS";

// The files an EnvironmentFile= names: systemd takes each as a glob, its
// matches in order.
struct Matches {
    glob_t found;
    bool none;
};

Matches matchesOf(const char *pattern)
{
    Matches m{};
    m.none = glob(pattern, 0, nullptr, &m.found) != 0;
    return m;
}

// The value the service gets for name: Environment='s, then each
// environment file's over it, in order. from, where given, says which set
// it.
bool valueOf(const UnitView &view, const char *name, char *value, size_t valueLen, char *from,
             size_t fromLen)
{
    bool set = false;
    const size_t length = strlen(name);
    for (int i = 0; i < view.environment.count; ++i) {
        const char *e = view.environment.word[i];
        if (strncmp(e, name, length) == 0 && e[length] == '=') {
            snprintf(value, valueLen, "%s", e + length + 1);
            if (from != nullptr)
                snprintf(from, fromLen, "%s", "its Environment=");
            set = true;
        }
    }
    static char text[65536];
    for (int i = 0; i < view.files.paths.count; ++i) {
        Matches m = matchesOf(view.files.paths.word[i]);
        for (size_t k = 0; !m.none && k < m.found.gl_pathc; ++k) {
            if (readWholeFile(m.found.gl_pathv[k], text, sizeof text) >= 0 &&
                environmentFileValue(text, name, value, valueLen)) {
                if (from != nullptr)
                    snprintf(from, fromLen, "%s", m.found.gl_pathv[k]);
                set = true;
            }
        }
        if (!m.none)
            globfree(&m.found);
    }
    return set;
}

// What of the unit's environment files stops it: one it needs that is not
// there or cannot be read, into found->missing; or one that systemd (as
// root) could read and this user cannot, which leaves it untold.
void checkFiles(const UnitView &view, ServiceOptions *found)
{
    static char text[65536];
    for (int i = 0; i < view.files.paths.count; ++i) {
        const char *pattern = view.files.paths.word[i];
        Matches m = matchesOf(pattern);
        if (m.none && !view.files.ignoreErrors[i] && found->missing[0] == '\0')
            snprintf(found->missing, sizeof found->missing, "%.3900s (%s)", pattern,
                     strerror(ENOENT));
        for (size_t k = 0; !m.none && k < m.found.gl_pathc; ++k) {
            const char *path = m.found.gl_pathv[k];
            if (readWholeFile(path, text, sizeof text) >= 0)
                continue;
            if (errno == EACCES && geteuid() != 0 && found->cannotTell[0] == '\0')
                snprintf(found->cannotTell, sizeof found->cannotTell,
                         "%.300s, which systemd reads as root, is not readable here", path);
            else if (!view.files.ignoreErrors[i] && found->missing[0] == '\0')
                snprintf(found->missing, sizeof found->missing, "%.3900s (%s)", path,
                         strerror(errno));
        }
        if (!m.none)
            globfree(&m.found);
    }
}

bool isNameChar(char c, bool first)
{
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (!first && c >= '0' && c <= '9');
}

// How long the variable's name that begins at p is (0: none).
size_t nameLength(const char *p)
{
    size_t length = 0;
    while (isNameChar(p[length], length == 0))
        ++length;
    return length;
}

// A word of ExecStart= with ${NAME} and $NAME in it filled in: one word,
// whatever the values hold.
void fillIn(const UnitView &view, const char *word, Words *args)
{
    char out[4096];
    size_t used = 0;
    for (const char *p = word; *p != '\0';) {
        const bool braces = p[0] == '$' && p[1] == '{';
        const char *name = p + (braces ? 2 : 1);
        const size_t length = p[0] == '$' ? nameLength(name) : 0;
        if (length == 0 || (braces && name[length] != '}')) {
            if (used + 1 < sizeof out)
                out[used++] = *p;
            ++p;
            continue;
        }
        char key[128];
        snprintf(key, sizeof key, "%.*s", static_cast<int>(length), name);
        char value[4096] = "";
        valueOf(view, key, value, sizeof value, nullptr, 0);
        used += static_cast<size_t>(snprintf(out + used, sizeof out - used, "%s", value));
        used = used < sizeof out ? used : sizeof out - 1;
        p = name + length + (braces ? 1 : 0);
    }
    addWord(args, out, used);
}

// The arguments after the program, as systemd hands them over: "$NAME" as a
// word of its own split at whitespace (quotes taken off), any other word
// filled in whole.
Words argumentsOf(const UnitView &view)
{
    Words args{};
    for (int i = 1; i < view.argv.count; ++i) {
        const char *word = view.argv.word[i];
        const size_t length = word[0] == '$' ? nameLength(word + 1) : 0;
        if (length == 0 || word[1 + length] != '\0') {
            fillIn(view, word, &args);
            continue;
        }
        char value[4096] = "";
        valueOf(view, word + 1, value, sizeof value, nullptr, 0);
        const Words split = splitAsExecStart(value);
        args.cut = args.cut || split.cut;
        for (int k = 0; k < split.count; ++k)
            addWord(&args, split.word[k], strlen(split.word[k]));
    }
    return args;
}

// Reads the words the service would be started with through the program's
// own command line, in a child of its own (getopt keeps its state in
// globals), and keeps what it makes of them: the thermal zone, or the
// status it would end with at start and what it would say.
void readAsTheService(ServiceOptions *found, const Words &words)
{
    char *argv[sizeof words.word / sizeof words.word[0] + 2] = {};
    int argc = 0;
    static char program[] = "tempserial";
    argv[argc++] = program;
    for (int i = 0; i < words.count; ++i)
        argv[argc++] = const_cast<char *>(words.word[i]);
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

// Where drop-ins for a unit may be: systemd's search path for system units.
constexpr const char *kUnitFolders[] = {"/etc/systemd/system", "/run/systemd/system",
                                        "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
                                        "/lib/systemd/system"};

const char *baseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool loadedByName(const UnitView &view, const char *name)
{
    for (int i = 0; i < view.dropIns.count; ++i) {
        if (strcmp(baseName(view.dropIns.word[i]), name) == 0)
            return true;
    }
    return false;
}

// Whether the unit's drop-ins on disk are others than systemd loaded: one
// gone, or one of a name it has none of. systemd itself notices a change
// of a file it knows, not one in a folder it had not seen. Which of two of
// the same name wins is systemd's to say; a name is enough here.
bool dropInsChanged(const char *unit, const UnitView &view)
{
    for (int i = 0; i < view.dropIns.count; ++i) {
        if (!fileExists(view.dropIns.word[i]))
            return true;
    }
    char templateUnit[128] = "";
    const char *at = strchr(unit, '@');
    if (at != nullptr)
        snprintf(templateUnit, sizeof templateUnit, "%.*s@.service", static_cast<int>(at - unit),
                 unit);
    const char *names[] = {unit, templateUnit, "service"};
    for (const char *folder : kUnitFolders) {
        for (const char *name : names) {
            if (name[0] == '\0')
                continue;
            char dir[PATH_MAX];
            snprintf(dir, sizeof dir, "%s/%s.d", folder, name);
            DIR *d = opendir(dir);
            bool unseen = false;
            for (dirent *e; d != nullptr && !unseen && (e = readdir(d)) != nullptr;) {
                const size_t length = strlen(e->d_name);
                unseen = length > 5 && strcmp(e->d_name + length - 5, ".conf") == 0 &&
                         !loadedByName(view, e->d_name);
            }
            if (d != nullptr)
                closedir(d);
            if (unseen)
                return true;
        }
    }
    return false;
}

bool isActive(const UnitView &view)
{
    return strcmp(view.activeState, "active") == 0 || strcmp(view.activeState, "activating") == 0 ||
           strcmp(view.activeState, "reloading") == 0;
}

// Enabled, or given drop-ins of its own (not only the template's).
bool isChosenByHand(const char *unit, const UnitView &view)
{
    if (strncmp(view.fileState, "enabled", 7) == 0)
        return true;
    char folder[160];
    snprintf(folder, sizeof folder, "/%.127s.d/", unit);
    for (int i = 0; i < view.dropIns.count; ++i) {
        if (strstr(view.dropIns.word[i], folder) != nullptr)
            return true;
    }
    return false;
}

// The instance of a name under /dev, escaped as systemd-escape --path does.
void instanceOf(const char *device, char *unit, size_t unitLen)
{
    char instance[128];
    escapeInstance(strncmp(device, "/dev/", 5) == 0 ? device + 5 : device, instance,
                   sizeof instance);
    snprintf(unit, unitLen, "tempserial@%.100s.service", instance);
}

} // namespace

void compareCommandLine(const char *text, size_t length, const Words &args, ServiceOptions *found)
{
    // NUL-ended words; the first is the program.
    const char *word = text + strlen(text) + 1;
    int i = 0;
    bool same = true;
    for (; word < text + length; word += strlen(word) + 1, ++i)
        same = same && i < args.count && strcmp(word, args.word[i]) == 0;
    if (same && i == args.count)
        return;
    found->restart = true;
    // A space before each word but the first, an empty word too, so that
    // the words are shown as the program has them.
    size_t used = 0;
    const char *first = text + strlen(text) + 1;
    for (word = first; word < text + length && used < sizeof found->runsWith;
         word += strlen(word) + 1)
        used += static_cast<size_t>(snprintf(found->runsWith + used, sizeof found->runsWith - used,
                                             "%s%s", word != first ? " " : "", word));
}

namespace {

// Whether the service's running program was given other words than a start
// now would give it (its options changed since it started): its command
// line, as the kernel keeps it.
void compareWithRunning(const UnitView &view, const Words &args, ServiceOptions *found)
{
    found->running = view.mainPid != 0;
    if (!found->running)
        return;
    char path[64];
    snprintf(path, sizeof path, "/proc/%llu/cmdline", view.mainPid);
    static char text[8192];
    const ssize_t length = readWholeFile(path, text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text - 1)
        return;
    compareCommandLine(text, static_cast<size_t>(length), args, found);
}

} // namespace

void readServiceOptions(const UnitView &view, ServiceOptions *found)
{
    found->ends = -1;
    found->stale = view.needsReload;
    if (!valueOf(view, kOptions, found->options, sizeof found->options, found->from,
                 sizeof found->from))
        found->options[0] = '\0';
    checkFiles(view, found);
    if (found->missing[0] != '\0' || found->cannotTell[0] != '\0')
        return;
    const Words args = argumentsOf(view);
    compareWithRunning(view, args, found);
    readAsTheService(found, args);
    // The service reads a relative FILE from its working folder (the root
    // where it names none).
    if (found->thermal && found->zone[0] != '/') {
        static char zone[2 * PATH_MAX];
        const char *folder = view.workingDirectory;
        folder += strspn(folder, "-!");
        const size_t length = strlen(folder);
        snprintf(zone, sizeof zone, "%s%s%s", folder,
                 length > 0 && folder[length - 1] == '/' ? "" : "/", found->zone);
        if (strlen(zone) < sizeof found->zone)
            memcpy(found->zone, zone, sizeof found->zone);
        else
            snprintf(found->cannotTell, sizeof found->cannotTell, "%s",
                     "its thermal zone's path is too long");
        // A dynamic user's state folder is reached through /var/lib/private,
        // which only root may look into.
        if (found->cannotTell[0] == '\0' && access(found->zone, R_OK) != 0 && errno == EACCES)
            snprintf(found->cannotTell, sizeof found->cannotTell,
                     "it reads %.200s, in its own folder %.100s, which only root may look into",
                     found->zone, folder);
    }
}

ServiceOptions findServiceOptions(const char *holding, const char *device, const char *resolved,
                                  const char *builtInDevice)
{
    char units[4][128];
    int count = 0;
    const auto add = [&](const char *unit) {
        for (int i = 0; i < count; ++i) {
            if (strcmp(units[i], unit) == 0)
                return;
        }
        if (strlen(unit) < sizeof units[0])
            memcpy(units[count++], unit, strlen(unit) + 1);
    };
    if (holding != nullptr)
        add(holding);
    char instance[sizeof units[0]];
    // A name outside /dev (a link of the user's) names no instance.
    if (strncmp(device, "/dev/", 5) == 0) {
        instanceOf(device, instance, sizeof instance);
        add(instance);
    }
    instanceOf(resolved, instance, sizeof instance);
    add(instance);
    char builtIn[PATH_MAX];
    if (realpath(builtInDevice, builtIn) != nullptr && strcmp(builtIn, resolved) == 0)
        add("tempserial.service");
    ServiceOptions found{};
    found.ends = -1;
    static_assert(sizeof found.unit == sizeof units[0], "a unit's name fits");
    memcpy(found.unit, units[0], sizeof found.unit);
    if (!systemdRuns()) {
        snprintf(found.cannotTell, sizeof found.cannotTell, "%s",
                 "systemd is not this system's service manager");
        return found;
    }
    static UnitView views[4];
    int running = -1;
    int byHand = -1;
    int loaded = -1;
    for (int i = 0; i < count; ++i) {
        Cause why{};
        if (!askSystemd(units[i], &views[i], &why)) {
            snprintf(found.cannotTell, sizeof found.cannotTell, "%s", why.text);
            return found;
        }
        // A unit systemd found and could not load is one it will not start.
        const bool broken = strcmp(views[i].loadState, "bad-setting") == 0 ||
                            strcmp(views[i].loadState, "error") == 0;
        if (broken && found.loadState[0] == '\0') {
            memcpy(found.unit, units[i], sizeof found.unit);
            static_assert(sizeof found.loadState == sizeof views[i].loadState, "a state fits");
            memcpy(found.loadState, views[i].loadState, sizeof found.loadState);
        }
        if (strcmp(views[i].loadState, "loaded") != 0)
            continue;
        if (running < 0 && isActive(views[i]))
            running = i;
        if (byHand < 0 && isChosenByHand(units[i], views[i]))
            byHand = i;
        if (loaded < 0)
            loaded = i;
    }
    const int chosen = running >= 0 ? running : byHand >= 0 ? byHand : loaded;
    if (chosen < 0 || (found.loadState[0] != '\0' && running < 0))
        return found;
    found.loadState[0] = '\0';
    memcpy(found.unit, units[chosen], sizeof found.unit);
    found.installed = true;
    readServiceOptions(views[chosen], &found);
    found.stale = found.stale || dropInsChanged(found.unit, views[chosen]);
    return found;
}
