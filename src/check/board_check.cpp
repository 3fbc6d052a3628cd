// Board check: the device, who may open it, who else holds it, the console
// and logins on it, the board's UART arrangement, a reading, and the
// supply and cooling. It only looks: the line is never opened (an open
// raises DTR and RTS, and the last close drops them, which resets many
// boards on USB serial), so all it learns of the line comes from stat,
// /proc and sysfs.

#include "board_check.h"

#include "serial_report.h"
#include "service_options.h"
#include "shown_text.h"
#include "stop_signals.h"
#include "temperature_probe.h"
#include "thermal_zone.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char *kModelFile = "/proc/device-tree/model";
// The PL011's node on the BCM2835, BCM2836, BCM2837 and BCM2711; where it
// has a Bluetooth child, the Bluetooth chip is wired to it.
constexpr const char *kPl011Bluetooth = "/proc/device-tree/soc/serial@7e201000/bluetooth";
constexpr const char *kConfigFiles[] = {"/boot/firmware/config.txt", "/boot/config.txt"};
constexpr const char *kFirmwareDevice = "/dev/vcio";

// The verdict so far.
struct Report {
    int problems;
};

// Which kind of system this is, for advice that fits it: Raspberry Pi OS
// sets the boot files by hand or with raspi-config; Debian's own images make
// config.txt and cmdline.txt again at each kernel update from files in
// /etc/default (their raspi-firmware package), and have no vcgencmd.
enum class Image { raspberryPiOs, debian, other };

Image whichImage()
{
    if (access("/etc/rpi-issue", F_OK) == 0)
        return Image::raspberryPiOs;
    if (access("/etc/default/raspi-firmware", F_OK) == 0)
        return Image::debian;
    return Image::other;
}

// Where a config.txt line goes on Debian's image, and how it takes effect.
constexpr const char *kDebianConfig =
    "/etc/default/raspi-firmware-custom, then sudo update-initramfs -u, which makes config.txt "
    "again,";

// "ok what: text" or "problem what: text", one line each.
void say(Report *report, bool fine, const char *what, const char *text)
{
    if (!fine)
        ++report->problems;
    printf("%s %s: %s\n", fine ? "ok" : "problem", what, text);
}

// The same, the text made from a printf format and its arguments: room for
// two names shown as long as they can be, and the words around them.
template <typename First, typename... Rest>
void say(Report *report, bool fine, const char *what, const char *format, First first, Rest... rest)
{
    char text[3 * shownSize(kShownNameMax)];
    snprintf(text, sizeof text, format, first, rest...);
    say(report, fine, what, text);
}

struct Line {
    const char *device;
    char resolved[PATH_MAX]; // the device node, links followed
    const char *name;        // its name under /dev: "ttyAMA0", "pts/3"
    struct stat node;
    bool present;
};

// --- Processes, from what /proc shows every user ---

struct Process {
    long pid;
    char comm[32];
    char unit[256]; // the system service it runs in, or ""
    bool userUnit;  // unit is a service of a user's own manager
};

// What the processes that use a line are, and how many could not be looked at.
struct Holders {
    Process found[8];
    int count;
    int unseen; // processes whose open files this user may not see; -1: hidden
};

void readCommand(long pid, char *name, size_t nameLen)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    if (fgets(name, static_cast<int>(nameLen), f) != nullptr)
        name[strcspn(name, "\n")] = '\0';
    fclose(f);
}

// The unit a process runs in, from its control group: the last part of its
// path where that is a service ("/system.slice/system-tempserial.slice/
// tempserial@ttyAMA0.service"). A login session's scope is no unit to stop.
void readUnit(Process *p)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cgroup", p->pid);
    FILE *f = fopen(path, "re");
    char entry[512];
    while (f != nullptr && fgets(entry, sizeof entry, f) != nullptr) {
        entry[strcspn(entry, "\n")] = '\0';
        const char *group =
            strncmp(entry, "0::", 3) == 0 ? entry + 3 : strstr(entry, ":name=systemd:");
        if (group == nullptr)
            continue;
        if (group != entry + 3)
            group += strlen(":name=systemd:");
        const char *last = strrchr(group, '/');
        last = last != nullptr ? last + 1 : group;
        const size_t length = strlen(last);
        if (length > 8 && strcmp(last + length - 8, ".service") == 0 &&
            strncmp(last, "user@", 5) != 0) {
            snprintf(p->unit, sizeof p->unit, "%s", last);
            p->userUnit = strncmp(group, "/user.slice/", 12) == 0;
        }
        break;
    }
    if (f != nullptr)
        fclose(f);
}

// The controlling terminal of a process, from /proc/PID/stat, which every
// user may read: a getty's is its line. Returns 0 where it has none.
dev_t controllingTerminal(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "re");
    char text[1024] = "";
    const bool read = f != nullptr && fgets(text, sizeof text, f) != nullptr;
    if (f != nullptr)
        fclose(f);
    // The command, in parentheses, may hold anything, spaces and ')' too;
    // after it come the state, the parent, the group, the session and the
    // terminal.
    char *field = read ? strrchr(text, ')') : nullptr;
    for (int skip = 0; field != nullptr && skip < 5; ++skip)
        field = strchr(field + 1, ' ');
    if (field == nullptr)
        return 0;
    char *end = nullptr;
    const unsigned long tty = strtoul(field + 1, &end, 10);
    if (end == field + 1)
        return 0;
    return makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
}

// Whether a process has the file open. Returns 1 or 0, or -1 where its
// descriptors cannot be seen.
int hasOpen(long pid, const char *path)
{
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%ld/fd", pid);
    DIR *dir = opendir(fds);
    if (dir == nullptr)
        return errno == ENOENT ? 0 : -1;
    bool uses = false;
    for (dirent *fd; !uses && (fd = readdir(dir)) != nullptr;) {
        char link[320];
        char target[PATH_MAX];
        snprintf(link, sizeof link, "%s/%s", fds, fd->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        uses = n > 0 && (target[n] = '\0', strcmp(target, path) == 0);
    }
    closedir(dir);
    return uses ? 1 : 0;
}

void addHolder(Holders *h, long pid)
{
    for (int i = 0; i < h->count; ++i)
        if (h->found[i].pid == pid)
            return;
    if (h->count == static_cast<int>(std::size(h->found)))
        return;
    Process &p = h->found[h->count++];
    p = Process{pid, "?", "", false};
    readCommand(pid, p.comm, sizeof p.comm);
    readUnit(&p);
}

// Splits a line of a /proc table into its first most words, in place.
// Returns how many there were.
int splitWords(char *line, const char **words, int most)
{
    char *save = nullptr;
    int count = 0;
    for (char *word = strtok_r(line, " \n", &save); word != nullptr && count < most;
         word = strtok_r(nullptr, " \n", &save))
        words[count++] = word;
    return count;
}

// The process that holds the lock of the file st describes, from one line
// of the kernel's list of locks ("1: FLOCK ADVISORY WRITE 3198 00:05:87 0
// EOF"), or 0.
long lockHolderIn(char *entry, const struct stat &st)
{
    const char *words[6] = {};
    if (splitWords(entry, words, 6) < 6 || strcmp(words[1], "FLOCK") != 0)
        return 0;
    char *end = nullptr;
    const long pid = strtol(words[4], &end, 10);
    const unsigned long major = strtoul(words[5], &end, 16);
    const unsigned long minor = *end == ':' ? strtoul(end + 1, &end, 16) : 0;
    const unsigned long inode = *end == ':' ? strtoul(end + 1, &end, 10) : 0;
    const bool same = makedev(major, minor) == st.st_dev && inode == st.st_ino;
    return same && *end == '\0' ? pid : 0;
}

// Whether /proc hides other users' processes altogether (mounted with
// hidepid), so that not even their number can be told.
bool procHidesProcesses()
{
    FILE *mounts = fopen("/proc/self/mounts", "re");
    bool hidden = false;
    char entry[512];
    while (mounts != nullptr && !hidden && fgets(entry, sizeof entry, mounts) != nullptr)
        hidden = strncmp(entry, "proc /proc ", 11) == 0 &&
                 (strstr(entry, "hidepid=2") != nullptr ||
                  strstr(entry, "hidepid=invisible") != nullptr);
    if (mounts != nullptr)
        fclose(mounts);
    return hidden && geteuid() != 0;
}

// Every other process that has the line open or has it as its controlling
// terminal, and the holder of its lock, which the kernel names to everyone
// (also a service's process, whose descriptors another user may not see).
Holders findHolders(const Line &line)
{
    Holders h{};
    DIR *proc = opendir("/proc");
    for (dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid())
            continue;
        const int open = hasOpen(pid, line.resolved);
        if (open == 1 || controllingTerminal(pid) == line.node.st_rdev)
            addHolder(&h, pid);
        else if (open < 0)
            ++h.unseen;
    }
    if (proc != nullptr)
        closedir(proc);
    FILE *locks = fopen("/proc/locks", "re");
    char entry[256];
    while (locks != nullptr && fgets(entry, sizeof entry, locks) != nullptr) {
        const long locker = lockHolderIn(entry, line.node);
        if (locker != 0 && locker != getpid())
            addHolder(&h, locker);
    }
    if (locks != nullptr)
        fclose(locks);
    if (procHidesProcesses())
        h.unseen = -1;
    return h;
}

// A unit's name as the shell takes it: instance names carry escapes such
// as \x2d, which the shell would eat.
void quoteForShell(const char *word, char *quoted, size_t quotedLen)
{
    const bool plain = strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789@._:-+=") == strlen(word);
    snprintf(quoted, quotedLen, plain ? "%s" : "'%s'", word);
}

// How to stop a holder: its service, or the process itself.
void howToStop(const Process &p, char *how, size_t howLen)
{
    char unit[sizeof p.unit + 2];
    quoteForShell(p.unit, unit, sizeof unit);
    if (p.unit[0] != '\0' && p.userUnit)
        snprintf(how, howLen, "systemctl --user stop %s, as its user", unit);
    else if (p.unit[0] != '\0')
        snprintf(how, howLen, "sudo systemctl stop %s", unit);
    else
        snprintf(how, howLen, "%skill %ld", geteuid() == 0 ? "" : "sudo ", p.pid);
}

// --- The device ---

const char *userName()
{
    const passwd *user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "this user";
}

// The driver's type of a character device, from /proc/tty/drivers
// ("serial", "pty:slave", "system:console"), or "" for a device that is no
// terminal; nullptr where the list cannot be read.
const char *ttyDriverType(dev_t device, char *type, size_t typeLen)
{
    FILE *drivers = fopen("/proc/tty/drivers", "re");
    if (drivers == nullptr)
        return nullptr;
    type[0] = '\0';
    char entry[256];
    while (fgets(entry, sizeof entry, drivers) != nullptr) {
        // "serial   /dev/ttyS   4 64-67 serial": name, node, major, minors, kind.
        const char *words[5] = {};
        if (splitWords(entry, words, 5) < 5)
            continue;
        char *end = nullptr;
        const unsigned long major = strtoul(words[2], &end, 10);
        const unsigned long first = strtoul(words[3], &end, 10);
        const unsigned long last = *end == '-' ? strtoul(end + 1, &end, 10) : first;
        if (major == ::major(device) && ::minor(device) >= first && ::minor(device) <= last) {
            snprintf(type, typeLen, "%s", words[4]);
            break;
        }
    }
    fclose(drivers);
    return type;
}

// Whether sysfs says the serial port has no UART behind it: Debian's
// kernels make ttyS0 to ttyS3 whether or not there is an 8250 there, and
// give those of them that have none the type 0.
bool isPlaceholderPort(const char *name)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "/sys/class/tty/%s/type", name);
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return false;
    char type[16] = "";
    const bool read = fgets(type, sizeof type, f) != nullptr;
    fclose(f);
    return read && strcmp(type, "0\n") == 0;
}

// The serial lines this system has, for a user who named one it has not:
// the ports with hardware behind them, USB adapters among them, and the
// links Raspberry Pi OS makes to them. "" where there is none.
void listSerialLines(char *list, size_t listLen)
{
    list[0] = '\0';
    size_t used = 0;
    for (const char *link : {"/dev/serial0", "/dev/serial1"}) {
        char target[PATH_MAX];
        if (realpath(link, target) != nullptr)
            used += static_cast<size_t>(snprintf(list + used, listLen - used, "%s%s (%s)",
                                                 used > 0 ? ", " : "", link, shown(target).text));
    }
    DIR *ttys = opendir("/sys/class/tty");
    for (dirent *entry; ttys != nullptr && used < listLen && (entry = readdir(ttys)) != nullptr;) {
        char device[PATH_MAX];
        snprintf(device, sizeof device, "/sys/class/tty/%s/device", entry->d_name);
        if (entry->d_name[0] == '.' || access(device, F_OK) != 0 ||
            isPlaceholderPort(entry->d_name))
            continue;
        used += static_cast<size_t>(snprintf(list + used, listLen - used, "%s/dev/%s",
                                             used > 0 ? ", " : "", shown(entry->d_name).text));
    }
    if (ttys != nullptr)
        closedir(ttys);
}

void sayOtherLines(Report *report, const char *why, Image image)
{
    char lines[1024];
    listSerialLines(lines, sizeof lines);
    if (lines[0] != '\0')
        say(report, false, "device", "%s; the serial lines here: %s", why, lines);
    else if (image == Image::debian)
        say(report, false, "device",
            "%s, and this system has no serial line: enable the board's UART (enable_uart=1 in "
            "%s and reboot)",
            why, kDebianConfig);
    else
        say(report, false, "device",
            "%s, and this system has no serial line: enable the board's UART (sudo "
            "raspi-config: Interface Options, Serial Port; or enable_uart=1 in config.txt) and "
            "reboot",
            why);
}

// One device line: whether it exists, what it is, and whether it is a serial
// line with a UART behind it.
bool checkDevice(Report *report, Line *line, Image image)
{
    struct stat st {};
    const ShownName device = shown(line->device);
    if (lstat(line->device, &st) != 0 || realpath(line->device, line->resolved) == nullptr ||
        stat(line->resolved, &line->node) != 0) {
        char why[sizeof device.text + 32];
        snprintf(why, sizeof why, "%s does not exist", device.text);
        sayOtherLines(report, why, image);
        return false;
    }
    line->present = true;
    line->name = strncmp(line->resolved, "/dev/", 5) == 0 ? line->resolved + 5 : line->resolved;
    char type[64];
    const char *driver =
        S_ISCHR(line->node.st_mode) ? ttyDriverType(line->node.st_rdev, type, sizeof type) : "";
    const bool serial =
        driver != nullptr && (strcmp(driver, "serial") == 0 || strcmp(driver, "pty:slave") == 0);
    char what[sizeof device.text * 2 + 64];
    if (S_ISLNK(st.st_mode))
        snprintf(what, sizeof what, "%s, a link to %s", device.text, shown(line->resolved).text);
    else
        snprintf(what, sizeof what, "%s", device.text);
    char why[sizeof what + 96];
    struct statvfs fs {};
    if (driver == nullptr) {
        say(report, true, "device",
            "%s (whether it is a serial line cannot be told without /proc/tty/drivers)", what);
    } else if (!serial) {
        snprintf(why, sizeof why, "%s is not a serial line (%s)", what,
                 driver[0] != '\0' ? driver : "not a terminal");
        sayOtherLines(report, why, image);
    } else if (statvfs(line->resolved, &fs) == 0 && (fs.f_flag & ST_NODEV) != 0) {
        say(report, false, "device",
            "%s is on a file system mounted nodev, where no device can be opened: name the "
            "line under /dev",
            what);
    } else if (isPlaceholderPort(strrchr(line->resolved, '/') + 1)) {
        snprintf(why, sizeof why, "%s has no UART behind it (a port the kernel keeps in reserve)",
                 what);
        sayOtherLines(report, why, image);
    } else {
        say(report, true, "device", "%s", what);
    }
    return true;
}

// Whether user is in group, as configured (not only in this login).
bool userIsInGroup(const char *user, gid_t group)
{
    gid_t groups[256];
    int count = 256;
    const passwd *entry = getpwnam(user);
    if (entry == nullptr || getgrouplist(user, entry->pw_gid, groups, &count) < 0)
        return false;
    for (int i = 0; i < count; ++i)
        if (groups[i] == group)
            return true;
    return false;
}

// Whether members of a group may read and write a node, by its mode bits and
// its access control list (a user made when the service starts has no entry
// of its own).
bool groupMayUse(const struct stat &node, const char *path, gid_t gid)
{
    const mode_t rw = S_IRGRP | S_IWGRP;
    if ((node.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        return true;
    unsigned char acl[1024];
    const ssize_t n = getxattr(path, "system.posix_acl_access", acl, sizeof acl);
    if (n < 4)
        return node.st_gid == gid && (node.st_mode & rw) == rw;
    // Version 2, then entries of tag (16 bits), permissions (16), id (32),
    // little-endian: the mask limits every group entry and the owning group.
    unsigned int mask = 07;
    bool allowed = false;
    const auto at16 = [&](ssize_t i) {
        return static_cast<unsigned int>(acl[i] | acl[i + 1] << 8);
    };
    for (ssize_t i = 4; i + 8 <= n; i += 8)
        if (at16(i) == 0x10)
            mask = at16(i + 2);
    for (ssize_t i = 4; i + 8 <= n; i += 8) {
        const unsigned int tag = at16(i);
        const unsigned int perm = at16(i + 2) & mask;
        const auto id = static_cast<gid_t>(acl[i + 4] | acl[i + 5] << 8 | acl[i + 6] << 16 |
                                           static_cast<unsigned int>(acl[i + 7]) << 24);
        if ((tag == 0x04 && node.st_gid == gid) || (tag == 0x08 && id == gid))
            allowed = allowed || (perm & 06) == 06;
    }
    return allowed;
}

// The services run as a user of their own in the groups dialout and video:
// a line left root:tty 0620 by a terminal program run as root turns them
// away whoever runs the check.
void checkServiceAccess(Report *report, const Line &line)
{
    bool may = false;
    for (const char *name : {"dialout", "video"}) {
        const group *g = getgrnam(name);
        may = may || (g != nullptr && groupMayUse(line.node, line.resolved, g->gr_gid));
    }
    if (may)
        return;
    const group *owner = getgrgid(line.node.st_gid);
    char groupName[64];
    snprintf(groupName, sizeof groupName, "%s", owner != nullptr ? owner->gr_name : "?");
    say(report, false, "access",
        "the service (groups dialout and video) may not read and write %s (group %s, mode "
        "%04o): sudo udevadm trigger %s, or a reboot, gives it back to group dialout",
        shown(line.device).text, groupName, static_cast<unsigned int>(line.node.st_mode & 07777),
        shown(line.resolved).text);
}

void checkAccess(Report *report, const Line &line)
{
    const ShownName device = shown(line.device);
    if (faccessat(AT_FDCWD, line.resolved, R_OK | W_OK, AT_EACCESS) == 0) {
        say(report, true, "access", "%s may read and write %s", userName(), device.text);
        checkServiceAccess(report, line);
        return;
    }
    const mode_t mode = line.node.st_mode;
    // getpwuid and getgrgid answer in buffers of their own that the next
    // call overwrites.
    const group *owner = getgrgid(line.node.st_gid);
    char groupName[64];
    snprintf(groupName, sizeof groupName, "%s", owner != nullptr ? owner->gr_name : "?");
    const passwd *ownerEntry = getpwuid(line.node.st_uid);
    char ownerName[64];
    snprintf(ownerName, sizeof ownerName, "%s", ownerEntry != nullptr ? ownerEntry->pw_name : "?");
    char user[64];
    snprintf(user, sizeof user, "%s", userName());
    const bool groupMay = (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMay || strcmp(groupName, "tty") == 0)
        // A terminal program run as root (or a login on the line) leaves
        // it root:tty 0620; joining tty would give write on every terminal.
        say(report, false, "access",
            "%s is %s:%s, mode %04o, which lets %s not read and write it (a program run as root "
            "may have left it so): sudo udevadm trigger %s, or a reboot, gives it back to its "
            "group",
            device.text, ownerName, groupName, static_cast<unsigned int>(mode & 07777), user,
            shown(line.resolved).text);
    else if (userIsInGroup(user, line.node.st_gid))
        say(report, false, "access",
            "%s belongs to group %s, which %s is in but not in this login: log in again",
            device.text, groupName, user);
    else
        say(report, false, "access",
            "%s belongs to group %s, and %s is not in it: sudo usermod -aG %s %s, then log in "
            "again",
            device.text, groupName, user, groupName, user);
}

void checkHeld(Report *report, const Line &line, const Holders &holders)
{
    const ShownName device = shown(line.device);
    if (holders.count == 0 && holders.unseen == 0) {
        say(report, true, "held", "no other program holds %s", device.text);
        return;
    }
    if (holders.count == 0 && holders.unseen < 0) {
        say(report, true, "held",
            "no program this user may look at has %s open, but /proc hides the processes of "
            "other users (hidepid): sudo tempserial --check %s sees them all",
            device.text, device.text);
        return;
    }
    if (holders.count == 0) {
        say(report, true, "held",
            "no program this user may look at has %s open, but the open files of %d processes "
            "of other users cannot be seen: sudo tempserial --check %s sees them all",
            device.text, holders.unseen, device.text);
        return;
    }
    char who[512] = "";
    char how[1024] = "";
    for (int i = 0; i < holders.count; ++i) {
        const Process &p = holders.found[i];
        char comm[shownSize(sizeof p.comm)];
        showText(p.comm, strlen(p.comm), comm, sizeof comm);
        size_t used = strlen(who);
        snprintf(who + used, sizeof who - used, "%s%s, pid %ld", i == 0 ? "" : "; ", comm, p.pid);
        char stop[512];
        howToStop(p, stop, sizeof stop);
        used = strlen(how);
        snprintf(how + used, sizeof how - used, "%s%s", i == 0 ? "" : "; ", stop);
    }
    say(report, false, "held", "another program holds %s (%s): stop %s first: %s", device.text, who,
        holders.count == 1 ? "it" : "them", how);
}

// --- The console and logins ---

// Whether the kernel command line names the line as a console.
bool kernelConsoleOn(const Line &line, char *given, size_t givenLen)
{
    FILE *cmdline = fopen("/proc/cmdline", "re");
    char text[4096] = "";
    if (cmdline == nullptr)
        return false;
    const bool read = fgets(text, sizeof text, cmdline) != nullptr;
    fclose(cmdline);
    char *save = nullptr;
    for (char *word = read ? strtok_r(text, " \n", &save) : nullptr; word != nullptr;
         word = strtok_r(nullptr, " \n", &save)) {
        if (strncmp(word, "console=", 8) != 0)
            continue;
        char device[96];
        snprintf(device, sizeof device, "/dev/%.*s", static_cast<int>(strcspn(word + 8, ",")),
                 word + 8);
        char resolved[PATH_MAX];
        if (realpath(device, resolved) != nullptr && strcmp(resolved, line.resolved) == 0) {
            showText(word, strlen(word), given, givenLen);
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
    while (consoles != nullptr && !listed && fgets(entry, sizeof entry, consoles) != nullptr)
        listed =
            strncmp(entry, line.name, strlen(line.name)) == 0 && entry[strlen(line.name)] == ' ';
    if (consoles != nullptr)
        fclose(consoles);
    return listed;
}

// Returns whether the kernel's console is on the line.
bool checkConsole(Report *report, const Line &line, Image image)
{
    char given[shownSize(96)] = "";
    const bool onCommandLine = kernelConsoleOn(line, given, sizeof given);
    const ShownName name = shown(line.name);
    if (!onCommandLine && !consoleListed(line)) {
        say(report, true, "console", "the kernel's console is not on %s", name.text);
        return false;
    }
    const char *how =
        image == Image::debian
            ? "take it out of CONSOLES= in /etc/default/raspi-firmware (CONSOLES=\"tty0\") and "
              "out of /etc/default/raspi-extra-cmdline, then sudo update-initramfs -u, which "
              "makes cmdline.txt again, and reboot"
            : "take it out of the kernel command line (cmdline.txt; sudo raspi-config: "
              "Interface Options, Serial Port, no login shell), and reboot";
    say(report, false, "console", "the kernel's console is on %s%s%s%s: %s", name.text,
        onCommandLine ? " (" : "", given, onCommandLine ? ")" : "", how);
    return true;
}

void checkLogins(Report *report, const Line &line, const Holders &holders, bool console)
{
    const ShownName name = shown(line.name);
    for (int i = 0; i < holders.count; ++i) {
        const Process &p = holders.found[i];
        if (strstr(p.comm, "getty") == nullptr)
            continue;
        char unit[sizeof p.unit + 2];
        if (p.unit[0] != '\0')
            quoteForShell(p.unit, unit, sizeof unit);
        else
            snprintf(unit, sizeof unit, "serial-getty@%.200s.service", name.text);
        // systemd starts a prompt on every console= line at boot: one
        // disabled while the console is still there comes back.
        say(report, false, "login",
            "a login prompt (%s, pid %ld) is on %s: %ssudo systemctl disable --now %s",
            shown(p.comm).text, p.pid, name.text,
            console ? "once the console is off the line (above), " : "", unit);
        return;
    }
    say(report, true, "login", "no login prompt on %s", name.text);
}

// --- The board ---

bool fileExists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}

// The model from the device tree, or "" where there is none.
void boardModel(char *model, size_t modelLen)
{
    model[0] = '\0';
    FILE *f = fopen(kModelFile, "re");
    if (f == nullptr)
        return;
    char text[128];
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    showText(text, strnlen(text, n), model, modelLen);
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
    while (f != nullptr && !has && fgets(text, sizeof text, f) != nullptr)
        has = strncmp(text, setting, strlen(setting)) == 0;
    if (f != nullptr)
        fclose(f);
    return has;
}

void checkMiniUart(Report *report, const Line &line, Image image)
{
    const char *config = configFile();
    const ShownName name = shown(line.name);
    if (config != nullptr && !configHas(config, "enable_uart=1"))
        say(report, false, "uart",
            "%s is the mini UART, whose speed follows the core clock: add enable_uart=1 to "
            "%s, which keeps it steady, and reboot",
            name.text, image == Image::debian ? kDebianConfig : config);
    else
        say(report, true, "uart", "%s is the mini UART, whose speed follows the core clock: %s",
            name.text,
            config != nullptr ? "enable_uart=1 keeps it steady"
                              : "keep enable_uart=1 in config.txt");
}

void checkUarts(Report *report, const Line &line, const char *model, Image image)
{
    const bool bluetoothHoldsPl011 =
        fileExists(kPl011Bluetooth) && !fileExists("/sys/class/tty/ttyAMA0");
    if (bluetoothHoldsPl011 && (!line.present || strcmp(line.name, "ttyAMA0") == 0))
        say(report, false, "uart",
            "Bluetooth holds the PL011, so there is no ttyAMA0: add dtoverlay=disable-bt to "
            "%s and reboot (sudo systemctl disable hciuart), or use the mini UART "
            "(/dev/ttyS0 on Raspberry Pi OS, /dev/ttyS1 on Debian's image, with enable_uart=1)",
            image == Image::debian ? kDebianConfig : "config.txt");
    else if (bluetoothHoldsPl011)
        say(report, true, "uart", "Bluetooth holds the PL011 (ttyAMA0); %s is another UART",
            shown(line.name).text);
    if (line.present && strncmp(line.name, "ttyS", 4) == 0)
        checkMiniUart(report, line, image);
    if (strstr(model, "Raspberry Pi 5") != nullptr)
        say(report, true, "uart",
            "on a Raspberry Pi 5 serial0 is the debug connector; the header's pins 8 and 10 "
            "are /dev/ttyAMA0 with dtparam=uart0=on in config.txt");
}

void checkBoardAndUarts(Report *report, const Line &line, Image image)
{
    char model[shownSize(128)];
    boardModel(model, sizeof model);
    if (strstr(model, "Raspberry Pi") == nullptr) {
        say(report, true, "board", "%s: not a Raspberry Pi, so its UARTs are not checked",
            model[0] != '\0' ? model : "no device tree model");
        return;
    }
    say(report, true, "board", "%s", model);
    checkUarts(report, line, model, image);
}

// --- The reading, the supply and the cooling ---

// A scratch folder of the check's own under $TMPDIR (or /tmp), so that the
// working directory is neither needed nor touched.
struct Scratch {
    char path[PATH_MAX];
    int fd;
    int error; // why there is none
};

Scratch makeScratch()
{
    Scratch scratch{"", -1, 0};
    const char *tmp = getenv("TMPDIR");
    snprintf(scratch.path, sizeof scratch.path, "%s/tempserial-check-XXXXXX",
             tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    if (mkdtemp(scratch.path) == nullptr) {
        scratch.error = errno;
        return scratch;
    }
    scratch.fd = open(scratch.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    scratch.error = errno;
    if (scratch.fd < 0)
        rmdir(scratch.path);
    return scratch;
}

void dropScratch(Scratch *scratch)
{
    if (scratch->fd < 0)
        return;
    removeScratchFile(scratch->fd);
    close(scratch->fd);
    rmdir(scratch->path);
    scratch->fd = -1;
}

// A stop during the check ends it as it ends the program: by the signal,
// with what it has printed out and nothing left behind.
[[noreturn]] void stopCheck(Scratch *scratch, int signal)
{
    dropScratch(scratch);
    fflush(stdout);
    endBySignal(signal);
}

// The advice for a failed reading, chosen by the kind of failure.
void sayReadingFailed(Report *report, const char *thermalZone, const ProbeNotes &notes, Image image)
{
    switch (notes.kind) {
    case ProbeFailure::thermalZone:
        say(report, false, "reading",
            "%s: the kernel has no thermal driver for this board there; leave out --thermal to "
            "ask vcgencmd",
            notes.failure);
        return;
    case ProbeFailure::notOnPath:
        if (image == Image::debian)
            say(report, false, "reading",
                "vcgencmd is not on PATH, and Debian's images have none: --thermal reads the "
                "kernel's sensor (for the services: TEMPSERIAL_OPTIONS=--thermal in "
                "/etc/default/tempserial)");
        else
            say(report, false, "reading",
                "vcgencmd is not on PATH: it comes with Raspberry Pi OS (sudo apt install "
                "raspi-utils-core, or libraspberrypi-bin on older releases); --thermal reads "
                "the kernel's sensor instead");
        return;
    case ProbeFailure::noFirmwareAccess:
        if (!fileExists(kFirmwareDevice))
            say(report, false, "reading",
                "%s: there is no %s here (a kernel other than Raspberry Pi OS's, or a "
                "container), so vcgencmd cannot reach the firmware: --thermal reads the "
                "kernel's sensor instead",
                notes.failure, kFirmwareDevice);
        else if (faccessat(AT_FDCWD, kFirmwareDevice, R_OK | W_OK, AT_EACCESS) != 0)
            say(report, false, "reading",
                "%s: vcgencmd needs /dev/vcio and /dev/vchiq, which belong to group video: sudo "
                "usermod -aG video %s, then log in again",
                notes.failure, userName());
        else
            say(report, false, "reading", "%s: --thermal reads the kernel's sensor instead",
                notes.failure);
        return;
    default:
        say(report, false, "reading", "%s%s", notes.failure,
            thermalZone == nullptr ? "; --thermal reads the kernel's sensor instead" : "");
        return;
    }
}

// How the reading is taken: as --check was told, else as the service of
// the line is told (its TEMPSERIAL_OPTIONS), which is said with the reading.
struct ReadingWay {
    const char *thermalZone; // nullptr: vcgencmd
    char zone[PATH_MAX];
    char said[sizeof ServiceOptions::unit + sizeof ServiceOptions::options +
              sizeof ServiceOptions::from + 64];
};

ReadingWay readingWay(const char *thermalZone, const Line &line)
{
    ReadingWay way{thermalZone, "", ""};
    if (thermalZone != nullptr)
        return way;
    const ServiceOptions service = findServiceOptions(
        line.device, line.present ? line.resolved : line.device, kDefaultSerialDevice);
    if (!service.thermal)
        return way;
    if (service.zone[0] != '\0')
        snprintf(way.zone, sizeof way.zone, "%s", service.zone);
    else if (findThermalZone(kThermalRoot, way.zone, sizeof way.zone) != 0)
        return way;
    way.thermalZone = way.zone;
    snprintf(way.said, sizeof way.said, " (%s reads with %s, from %s)", service.unit,
             service.options, service.from);
    return way;
}

void checkReading(Report *report, const ReadingWay &way, Scratch *scratch, Image image)
{
    if (scratch->fd < 0 && way.thermalZone == nullptr) {
        say(report, false, "reading", "cannot make a scratch folder (%s): %s",
            shown(scratch->path).text, strerror(scratch->error));
        return;
    }
    TemperatureReading reading{};
    ProbeNotes notes{};
    const ProbeFailure failure =
        readTemperature(ProbeSource{way.thermalZone, scratch->fd}, &reading, &notes);
    if (failure == ProbeFailure::stopped)
        stopCheck(scratch, notes.stopSignal);
    if (failure != ProbeFailure::none) {
        sayReadingFailed(report, way.thermalZone, notes, image);
        return;
    }
    char value[kReadingTextSize];
    showReading(reading, value);
    const ShownName from = shown(way.thermalZone != nullptr ? way.thermalZone : "vcgencmd");
    const ShownName said = shown(way.said);
    if (!frameCanCarry(reading.whole))
        say(report, false, "reading", "%s, from %s%s: %s, so the program would send nothing", value,
            from.text, said.text, kOutsideTheFrame);
    else
        say(report, true, "reading", "%s, from %s%s", value, from.text, said.text);
}

// What the bits of "throttled=0x50005" say: 0 to 3 now, 16 to 19 the same
// since boot.
void describeThrottling(unsigned long bits, char *text, size_t textLen)
{
    const bool underVoltage = (bits & 0x1u) != 0;
    const bool fromSupply = (bits & 0x10001u) != 0;
    size_t used = 0;
    text[0] = '\0';
    const auto add = [&](bool when, const char *what) {
        if (when && used < textLen)
            used += static_cast<size_t>(
                snprintf(text + used, textLen - used, "%s%s", used > 0 ? ", " : "", what));
    };
    add(underVoltage, "under-voltage");
    add((bits & 0x2u) != 0, "its frequency capped");
    add((bits & 0x4u) != 0, fromSupply ? "throttled for the supply" : "throttled for heat");
    add((bits & 0x8u) != 0, "at its soft temperature limit");
}

// The fixes for what the bits say: under-voltage is the supply's, the soft
// limit the cooling's, throttling either's, by whether under-voltage came with it.
void adviseOnThrottling(unsigned long bits, char *text, size_t textLen)
{
    const bool supply = (bits & 0x10001u) != 0;
    const bool heat = (bits & 0x8u) != 0 || ((bits & 0x4u) != 0 && !supply);
    snprintf(text, textLen, "%s%s%s",
             supply ? "the supply gives too little: one made for the board (5.1 V; 3 A for a "
                      "Pi 4, 5 A for a Pi 5) and a short, thick cable"
                    : "",
             supply && heat ? "; " : "",
             heat ? "the cooling does not keep up: a heatsink or a fan, and air around the board"
                  : "");
    if (text[0] == '\0')
        snprintf(text, textLen,
                 "the supply or the cooling: one made for the board, and air around it");
}

void checkPower(Report *report, Scratch *scratch)
{
    char answer[64] = "";
    ProbeNotes notes{};
    const ProbeFailure failure =
        scratch->fd >= 0 ? askFirmware(scratch->fd, "get_throttled", answer, sizeof answer, &notes)
                         : ProbeFailure::scratchFile;
    if (failure == ProbeFailure::stopped)
        stopCheck(scratch, notes.stopSignal);
    unsigned long bits = 0;
    char *end = nullptr;
    const char *value = strstr(answer, "throttled=") == answer ? answer + 10 : nullptr;
    if (failure == ProbeFailure::none && value != nullptr)
        bits = strtoul(value, &end, 16);
    if (failure != ProbeFailure::none || value == nullptr || end == value || *end != '\0') {
        char said[shownSize(sizeof answer)];
        showText(answer, strlen(answer), said, sizeof said);
        const char *why = failure == ProbeFailure::notOnPath ? "vcgencmd is not on PATH"
                          : failure != ProbeFailure::none    ? notes.failure
                                                             : "it answered \"";
        say(report, true, "power",
            "whether the supply and the cooling keep up cannot be told without vcgencmd "
            "get_throttled (%s%s%s)",
            why, failure != ProbeFailure::none ? "" : said,
            failure != ProbeFailure::none ? "" : "\"");
        return;
    }
    char now[160];
    char sinceBoot[160];
    char advice[256];
    describeThrottling(bits & 0xfu, now, sizeof now);
    describeThrottling((bits >> 16) & 0xfu, sinceBoot, sizeof sinceBoot);
    if (now[0] != '\0') {
        adviseOnThrottling(bits & 0xfu, advice, sizeof advice);
        say(report, false, "power", "%s now (throttled=%s): %s", now, value, advice);
    } else if (sinceBoot[0] != '\0') {
        adviseOnThrottling((bits >> 16) & 0xfu, advice, sizeof advice);
        say(report, true, "power", "not now, but since boot %s (throttled=%s): %s", sinceBoot,
            value, advice);
    } else {
        say(report, true, "power", "no under-voltage or throttling since boot (throttled=%s)",
            value);
    }
}

} // namespace

int checkBoard(const char *device, const char *thermalZone)
{
    Report report{0};
    const Image image = whichImage();
    Line line{device, "", "", {}, false};
    if (checkDevice(&report, &line, image)) {
        const Holders holders = findHolders(line);
        checkAccess(&report, line);
        checkHeld(&report, line, holders);
        const bool console = checkConsole(&report, line, image);
        checkLogins(&report, line, holders, console);
    } else {
        for (const char *what : {"access", "held", "console", "login"})
            say(&report, true, what, "cannot be checked without the device");
    }
    checkBoardAndUarts(&report, line, image);
    Scratch scratch = makeScratch();
    checkReading(&report, readingWay(thermalZone, line), &scratch, image);
    checkPower(&report, &scratch);
    dropScratch(&scratch);
    return report.problems == 0 ? 0 : 1;
}
