// Board check: the device, who may open it, who else holds it, the console
// and logins on it, the board's UART arrangement, and a reading. It only
// looks: the line is opened read-only and without waiting, its lock taken
// and let go at once, and no setting changed.

#include "board_check.h"

#include "temperature_probe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The kernel offers this only on a machine described by a device tree; elsewhere the file is
// absent and boardModel leaves its text empty.
constexpr const char *kModelFile = "/proc/device-tree/model";
// The PL011's node on the BCM2835, BCM2836, BCM2837 and BCM2711; where it
// has a Bluetooth child, the Bluetooth chip is wired to it.
constexpr const char *kPl011Bluetooth = "/proc/device-tree/soc/serial@7e201000/bluetooth";
// The order counts: configFile takes the first of these that exists.
constexpr const char *kConfigFiles[] = {"/boot/firmware/config.txt", "/boot/config.txt"};

// Raised by say for each problem line and read once at the end by checkBoard for its result.
// Nothing sets it back to zero, so it counts over the life of the process.
int problems = 0;

// "ok what: text" or "problem what: text", one line each.
void say(bool fine, const char *what, const char *text)
{
    if (!fine)
        ++problems;
    printf("%s %s: %s\n", fine ? "ok" : "problem", what, text);
}

// The same, the text made from a printf format and its arguments: room for
// two paths as long as paths can be, and the words around them.
template <typename First, typename... Rest>
void say(bool fine, const char *what, const char *format, First first, Rest... rest)
{
    char text[3 * PATH_MAX];
    snprintf(text, sizeof text, format, first, rest...);
    // With three arguments this picks the plain overload, not the template again, so a percent
    // sign in the finished text is printed as it stands.
    say(fine, what, text);
}

// Filled in by checkDevice. Where the device does not exist, present stays false and name stays
// "", and the UART checks still run on it, so they must look at present before they say anything
// about the name.
struct Line {
    const char *device;
    char resolved[PATH_MAX]; // the device node, links followed
    const char *name;        // its name under /dev: "ttyAMA0", "pts/3"
    char unit[96];           // as a unit's instance names it: "ttyAMA0", "pts-3"
    bool present;
};

// One process found on the line. comm is the kernel's short command name, for showing only; the
// pid is what identifies it.
struct Process {
    long pid;
    char comm[32];
};

// The command's name of a process, which every user may read.
void readCommand(long pid, char *name, size_t nameLen)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    // A process may end between being listed and being read here. name then keeps what the caller
    // put there: "" from processesUsing, "?" from sayHeld.
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    if (fgets(name, static_cast<int>(nameLen), f) != nullptr)
        name[strcspn(name, "\n")] = '\0';
    fclose(f);
}

// The processes (this user may see) that have path open, this one aside.
int processesUsing(const char *path, Process *found, int most)
{
    // Compares the target of each descriptor link under /proc/PID/fd with path. Those links give
    // the real device node, so path must be the resolved one: "/dev/serial0" would match nothing.
    // most is the room in found, and the walk stops once it is full.
    int count = 0;
    DIR *proc = opendir("/proc");
    for (dirent *entry; proc != nullptr && count < most && (entry = readdir(proc)) != nullptr;) {
        // Entries that are not processes, such as "self" or "meminfo", turn into 0 here and are
        // passed over.
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid <= 0 || pid == getpid())
            continue;
        char fds[64];
        snprintf(fds, sizeof fds, "/proc/%ld/fd", pid);
        // Fails for a process whose descriptors this user may not list; it then counts as not
        // using the path.
        DIR *dir = opendir(fds);
        bool uses = false;
        for (dirent *fd; dir != nullptr && !uses && (fd = readdir(dir)) != nullptr;) {
            char link[320];
            char target[PATH_MAX];
            snprintf(link, sizeof link, "%s/%s", fds, fd->d_name);
            const ssize_t n = readlink(link, target, sizeof target - 1);
            // readlink writes no terminator, so the comma expression adds one before the
            // comparison. n is at most one less than the buffer, which leaves room for it. The
            // entries "." and ".." are no links, give -1 and never reach the write.
            uses = n > 0 && (target[n] = '\0', strcmp(target, path) == 0);
        }
        if (dir != nullptr)
            closedir(dir);
        if (!uses)
            continue;
        found[count] = Process{pid, ""};
        readCommand(pid, found[count].comm, sizeof found[count].comm);
        ++count;
    }
    if (proc != nullptr)
        closedir(proc);
    return count;
}

bool fileExists(const char *path)
{
    // stat follows links, so a link that leads nowhere counts as absent.
    struct stat st {};
    return stat(path, &st) == 0;
}

const char *userName()
{
    // The effective user, since that is the one whose rights decide whether open succeeds. The
    // name sits in storage owned by the library: it is not to be freed, and a later passwd lookup
    // may overwrite it.
    const passwd *user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "this user";
}

bool checkDevice(Line *line)
{
    struct stat st {};
    // lstat looks at the link itself, so that the message below can tell a link from a node;
    // realpath follows it. A link left dangling, such as a serial0 whose UART is off, passes the
    // first test and fails the second, and is told as missing.
    if (lstat(line->device, &st) != 0 || realpath(line->device, line->resolved) == nullptr) {
        say(false, "device",
            "%s does not exist: enable the board's UART (see below) or name the device the "
            "line is on, such as /dev/serial0 or /dev/ttyUSB0",
            line->device);
        return false;
    }
    // Points into line's own resolved text, past "/dev/" where it starts so. A copy of the Line
    // would still point into the first one, which is why the checks take it by reference.
    line->name = strncmp(line->resolved, "/dev/", 5) == 0 ? line->resolved + 5 : line->resolved;
    snprintf(line->unit, sizeof line->unit, "%.95s", line->name);
    for (char *c = line->unit; *c != '\0'; ++c)
        if (*c == '/')
            *c = '-';
    line->present = true;
    if (S_ISLNK(st.st_mode))
        say(true, "device", "%s, a link to %s", line->device, line->resolved);
    else
        say(true, "device", "%s", line->device);
    return true;
}

// Whether user is in group, as configured (not only in this login).
bool userIsInGroup(const char *user, gid_t group)
{
    gid_t groups[256];
    // In and out: the room in groups on the way in, the number of groups found on the way out.
    // More groups than fit make getgrouplist return -1, which is answered as not being a member.
    int count = 256;
    const passwd *entry = getpwnam(user);
    if (entry == nullptr || getgrouplist(user, entry->pw_gid, groups, &count) < 0)
        return false;
    for (int i = 0; i < count; ++i)
        if (groups[i] == group)
            return true;
    return false;
}

// Tells two causes of a refusal apart. A user whom the group database already lists only needs a
// new login, since a running session keeps the groups it started with; one who is not listed has
// to be added first.
void sayNoAccess(const Line &line)
{
    struct stat st {};
    stat(line.resolved, &st);
    // A group id without a name in the database gives null, and the usual group of serial lines is
    // named instead.
    const group *owner = getgrgid(st.st_gid);
    const char *name = owner != nullptr ? owner->gr_name : "dialout";
    const char *user = userName();
    if (userIsInGroup(user, st.st_gid))
        say(false, "access",
            "%s belongs to group %s, which %s is in but not in this login: log in again",
            line.device, name, user);
    else
        say(false, "access",
            "%s belongs to group %s, and %s is not in it: sudo usermod -aG %s %s, then log in "
            "again",
            line.device, name, user, name, user);
}

// The process that holds the lock of the file st describes, from one line
// of the kernel's list of locks ("1: FLOCK ADVISORY WRITE 3198 00:05:87 0
// EOF"), or 0.
long lockHolderIn(char *entry, const struct stat &st)
{
    // Splits entry in place, so the caller's text is used up. Six words are needed: number, kind,
    // mode, access, pid, and device with inode.
    char *save = nullptr;
    const char *words[6] = {};
    int count = 0;
    for (char *word = strtok_r(entry, " \n", &save); word != nullptr && count < 6;
         word = strtok_r(nullptr, " \n", &save))
        words[count++] = word;
    // A process still waiting for a lock has "->" as its second word, so its line is dropped here
    // and not taken for the holder's.
    if (count < 6 || strcmp(words[1], "FLOCK") != 0)
        return 0;
    char *end = nullptr;
    const long pid = strtol(words[4], &end, 10);
    // Device numbers are in hexadecimal, the inode in decimal: "00:05:87" gives major 0, minor 5,
    // inode 87. Each number is read only if a colon follows the one before, and the text must end
    // after the last, so a word of another shape gives 0.
    const unsigned long major = strtoul(words[5], &end, 16);
    const unsigned long minor = *end == ':' ? strtoul(end + 1, &end, 16) : 0;
    const unsigned long inode = *end == ':' ? strtoul(end + 1, &end, 10) : 0;
    const bool same = makedev(major, minor) == st.st_dev && inode == st.st_ino;
    return same && *end == '\0' ? pid : 0;
}

long lockHolder(const char *path)
{
    // The file is matched by device and inode, the only way the kernel's list names it. The search
    // stops at the first lock that matches; 0 means that none did or that the list could not be
    // read.
    struct stat st {};
    FILE *locks = stat(path, &st) == 0 ? fopen("/proc/locks", "re") : nullptr;
    long holder = 0;
    char entry[256];
    while (locks != nullptr && holder == 0 && fgets(entry, sizeof entry, locks) != nullptr)
        holder = lockHolderIn(entry, st);
    if (locks != nullptr)
        fclose(locks);
    return holder;
}

void sayHeld(const Line &line)
{
    Process holders[3];
    int count = processesUsing(line.resolved, holders, 3);
    // The lock's holder alone, where the kernel names it: also a service's
    // process, whose descriptors another user may not see.
    const long locker = lockHolder(line.resolved);
    if (locker != 0) {
        // The "?" stays where the command's name cannot be read, so the message still shows the
        // pid.
        holders[0] = Process{locker, "?"};
        readCommand(locker, holders[0].comm, sizeof holders[0].comm);
        count = 1;
    }
    // Grows to " (minicom, pid 812; cat, pid 900)" for two holders and stays empty for none, so
    // the message reads well either way. used never reaches the size of who, so the room left is
    // at least 1 and a long list is cut off, not overrun.
    char who[160] = "";
    for (int i = 0; i < count; ++i) {
        const size_t used = strlen(who);
        snprintf(who + used, sizeof who - used, "%s%s, pid %ld", i == 0 ? " (" : "; ",
                 holders[i].comm, holders[i].pid);
    }
    if (count > 0)
        strncat(who, ")", sizeof who - strlen(who) - 1);
    say(false, "held",
        "another program holds %s%s: stop it first (the service: sudo systemctl stop "
        "tempserial@%s)",
        line.device, who, line.unit);
}

// Returns a descriptor of the line, opened read-only and without waiting
// for carrier, or -1 once the problem is told.
int checkAccess(const Line &line)
{
    // O_NOCTTY keeps the line from becoming this process's controlling terminal, where a hangup on
    // it could end the program.
    const int fd = open(line.resolved, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        sayNoAccess(line);
        return -1;
    }
    // A terminal that another program has put into exclusive mode refuses to open with EBUSY, so
    // this is told as held and not as a wrong device.
    if (fd < 0 && errno == EBUSY) {
        sayHeld(line);
        return -1;
    }
    // An ordinary file or /dev/null opens without trouble, so isatty has to sort those out, and
    // their descriptor is closed before returning.
    if (fd < 0 || isatty(fd) == 0) {
        say(false, "device", "%s is not a serial line (%s): name the UART's device, such as %s",
            line.device, fd < 0 ? strerror(errno) : "not a terminal", "/dev/serial0");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    say(true, "access", "%s may open %s", userName(), line.device);
    return fd;
}

void checkHeld(const Line &line, int fd)
{
    // The lock is advisory and belongs to the open descriptor, so it meets only programs that take
    // the same lock. LOCK_NB makes a conflict fail at once where it would otherwise wait for the
    // holder.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        sayHeld(line);
        return;
    }
    flock(fd, LOCK_UN);
    say(true, "held", "no other program holds %s", line.device);
}

// Whether the kernel command line names the line as a console.
bool kernelConsoleOn(const Line &line, char *given, size_t givenLen)
{
    FILE *cmdline = fopen("/proc/cmdline", "re");
    char text[4096] = "";
    if (cmdline == nullptr)
        return false;
    const bool read = fgets(text, sizeof text, cmdline) != nullptr;
    fclose(cmdline);
    for (char *word = read ? strtok(text, " \n") : nullptr; word != nullptr;
         word = strtok(nullptr, " \n")) {
        if (strncmp(word, "console=", 8) != 0)
            continue;
        char device[96];
        // Drops the speed and options: "console=ttyAMA0,115200" gives "/dev/ttyAMA0". Resolving
        // that before comparing lets an alias such as serial0 match the node it stands for.
        snprintf(device, sizeof device, "/dev/%.*s", static_cast<int>(strcspn(word + 8, ",")),
                 word + 8);
        char resolved[PATH_MAX];
        if (realpath(device, resolved) != nullptr && strcmp(resolved, line.resolved) == 0) {
            snprintf(given, givenLen, "%s", word);
            return true;
        }
    }
    return false;
}

// Whether /proc/consoles lists the line.
bool consoleListed(const Line &line)
{
    FILE *consoles = fopen("/proc/consoles", "re");
    bool listed = false;
    char entry[128];
    // The space after the name has to match too, or ttyS1 would be found in the entry for ttyS10.
    while (consoles != nullptr && !listed && fgets(entry, sizeof entry, consoles) != nullptr)
        listed =
            strncmp(entry, line.name, strlen(line.name)) == 0 && entry[strlen(line.name)] == ' ';
    if (consoles != nullptr)
        fclose(consoles);
    return listed;
}

void checkConsole(const Line &line)
{
    // Stays empty when only /proc/consoles lists the line; the brackets in the message are then
    // left out with it.
    char given[96] = "";
    const bool onCommandLine = kernelConsoleOn(line, given, sizeof given);
    if (onCommandLine || consoleListed(line))
        say(false, "console",
            "the kernel's console is on %s%s%s%s: take it out of the kernel command line "
            "(cmdline.txt; sudo raspi-config: Interface Options, Serial Port, no login shell)",
            line.name, onCommandLine ? " (" : "", given, onCommandLine ? ")" : "");
    else
        say(true, "console", "the kernel's console is not on %s", line.name);
}

void checkLogins(const Line &line)
{
    Process users[8];
    const int count = processesUsing(line.resolved, users, 8);
    for (int i = 0; i < count; ++i) {
        // Matches part of the name, so agetty and its relatives are all found.
        if (strstr(users[i].comm, "getty") == nullptr)
            continue;
        say(false, "login",
            "a login prompt (%s, pid %ld) is on %s: sudo systemctl disable --now "
            "serial-getty@%s.service",
            users[i].comm, users[i].pid, line.name, line.unit);
        return;
    }
    say(true, "login", "no login prompt on %s", line.name);
}

// The model from the device tree, or "" where there is none.
void boardModel(char *model, size_t modelLen)
{
    // Set first, so that the caller has a valid string on every way out.
    model[0] = '\0';
    FILE *f = fopen(kModelFile, "re");
    if (f == nullptr)
        return;
    // One byte is held back for the terminator, which a model name cut off at the buffer's end
    // would lack.
    const size_t n = fread(model, 1, modelLen - 1, f);
    model[n] = '\0';
    fclose(f);
}

const char *configFile()
{
    const auto *found = std::find_if(std::begin(kConfigFiles), std::end(kConfigFiles), fileExists);
    return found != std::end(kConfigFiles) ? *found : nullptr;
}

bool configHas(const char *path, const char *setting)
{
    FILE *f = fopen(path, "re");
    bool has = false;
    char text[256];
    // Compares from the start of the line, so a setting commented out with "#" does not count.
    while (f != nullptr && !has && fgets(text, sizeof text, f) != nullptr)
        has = strncmp(text, setting, strlen(setting)) == 0;
    if (f != nullptr)
        fclose(f);
    return has;
}

void checkMiniUart(const Line &line)
{
    const char *config = configFile();
    // Without a configuration file there is nothing to judge by, so that case is told as ok with a
    // reminder and not counted as a problem.
    if (config != nullptr && !configHas(config, "enable_uart=1"))
        say(false, "uart",
            "%s is the mini UART, whose speed follows the core clock: add enable_uart=1 to "
            "%s, which keeps it steady, and reboot",
            line.name, config);
    else
        say(true, "uart", "%s is the mini UART, whose speed follows the core clock: %s", line.name,
            config != nullptr ? "enable_uart=1 keeps it steady"
                              : "keep enable_uart=1 in config.txt");
}

void checkUarts(const Line &line, const char *model)
{
    // The Bluetooth node alone is not enough: if the kernel also shows a ttyAMA0, that name can be
    // used as a line.
    const bool bluetoothHoldsPl011 =
        fileExists(kPl011Bluetooth) && !fileExists("/sys/class/tty/ttyAMA0");
    // A missing device is included because this may be the very reason it is missing.
    if (bluetoothHoldsPl011 && (!line.present || strcmp(line.name, "ttyAMA0") == 0))
        say(false, "uart",
            "Bluetooth holds the PL011, so there is no ttyAMA0: add dtoverlay=disable-bt to "
            "config.txt and reboot (sudo systemctl disable hciuart), or use the mini UART "
            "(/dev/ttyS0 on Raspberry Pi OS, with enable_uart=1)");
    else if (bluetoothHoldsPl011)
        say(true, "uart", "Bluetooth holds the PL011 (ttyAMA0); %s is another UART", line.name);
    if (line.present && strncmp(line.name, "ttyS", 4) == 0)
        checkMiniUart(line);
    if (strstr(model, "Raspberry Pi 5") != nullptr)
        say(true, "uart",
            "on a Raspberry Pi 5 serial0 is the debug connector; the header's pins 8 and 10 "
            "are /dev/ttyAMA0 with dtparam=uart0=on in config.txt");
}

void checkBoardAndUarts(const Line &line)
{
    char model[128];
    boardModel(model, sizeof model);
    if (strstr(model, "Raspberry Pi") == nullptr) {
        say(true, "board", "%s: not a Raspberry Pi, so its UARTs are not checked",
            model[0] != '\0' ? model : "no device tree model");
        return;
    }
    say(true, "board", "%s", model);
    checkUarts(line, model);
}

void sayReadingFailed(const char *thermalZone, const char *failure)
{
    // The order matters: with a thermal zone vcgencmd was not asked, so its advice would mislead.
    // The next two cases look for words in the probe's failure text; if that text is reworded,
    // they stop matching and the advice falls through to a later case.
    if (thermalZone != nullptr)
        say(false, "reading",
            "%s: the kernel has no thermal driver for this board there; "
            "leave out --thermal to ask vcgencmd",
            failure);
    else if (strstr(failure, "was not found") != nullptr)
        say(false, "reading",
            "vcgencmd is not on PATH: it comes with Raspberry Pi OS (sudo apt install "
            "raspi-utils-core, or libraspberrypi-bin on older releases); --thermal reads the "
            "kernel's sensor instead");
    else if (strstr(failure, "/dev/vc") != nullptr || access("/dev/vcio", R_OK | W_OK) != 0)
        say(false, "reading",
            "%s: vcgencmd needs /dev/vcio and /dev/vchiq, which belong to group video: sudo "
            "usermod -aG video %s, then log in again",
            failure, userName());
    else
        say(false, "reading", "%s", failure);
}

// One reading as the program takes it, in a scratch directory of its own so
// that the working directory is neither needed nor touched.
void checkReading(const char *thermalZone)
{
    // An array and not a pointer to a literal, because mkdtemp writes the name it made over the
    // X's.
    char scratch[] = "/tmp/tempserial-check-XXXXXX";
    // Keeps hold of the working directory itself, so that fchdir can return to it without needing
    // its path.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) {
        say(false, "reading", "cannot make a scratch directory in /tmp: %s", strerror(errno));
        return;
    }
    TemperatureReading reading{};
    ProbeNotes notes{};
    const int result = readTemperature(thermalZone, &reading, &notes);
    // rmdir removes only an empty directory, so the file goes first, and the process steps out of
    // the directory before it is removed.
    unlink("data.txt");
    if (here >= 0 && fchdir(here) != 0)
        chdir("/");
    rmdir(scratch);
    if (here >= 0)
        close(here);
    if (result != 0) {
        sayReadingFailed(thermalZone, result > 0 ? "stopped" : notes.failure);
        return;
    }
    // The sign is printed apart from the number because an integer has no negative zero: whole 0,
    // tenths 5 and negative set must show as "-0.5". A whole of -5 becomes 5 here, so that its
    // sign is not printed twice.
    const int32_t magnitude = reading.negative ? -reading.whole : reading.whole;
    say(true, "reading", "%s%d.%d, from %s", reading.negative ? "-" : "", magnitude, reading.tenths,
        thermalZone != nullptr ? thermalZone : "vcgencmd");
}

} // namespace

// Runs the checks from the device outwards and returns 0 only if none told a problem. The console
// and login checks need just the resolved name, so they run even when opening was refused; the
// board and reading checks run even without a device, since they may explain why it is missing.
int checkBoard(const char *device, const char *thermalZone)
{
    Line line{device, "", "", "", false};
    if (checkDevice(&line)) {
        const int fd = checkAccess(line);
        if (fd >= 0) {
            checkHeld(line, fd);
            close(fd);
        }
        checkConsole(line);
        checkLogins(line);
    }
    checkBoardAndUarts(line);
    checkReading(thermalZone);
    return problems == 0 ? 0 : 1;
}
