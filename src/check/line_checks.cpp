// The line's checks, from stat, /proc and sysfs.

#include "line_checks.h"

#include "board_checks.h"
#include "check_user.h"
#include "line_sharing.h"
#include "lock_file.h"
#include "serial_report.h"
#include "shown_text.h"
#include "system_files.h"
#include "unit_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

void ttyDriverTypeIn(FILE *drivers, dev_t device, char *type, size_t typeLen)
{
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
}

namespace {

// The driver's type of a character device, from /proc/tty/drivers
// ("serial", "pty:slave", "system:console"), or "" for a device that is no
// terminal; nullptr where the list cannot be read.
const char *ttyDriverType(dev_t device, char *type, size_t typeLen)
{
    FILE *drivers = fopen("/proc/tty/drivers", "re");
    if (drivers == nullptr)
        return nullptr;
    ttyDriverTypeIn(drivers, device, type, typeLen);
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

// Whether /dev has the port's device node: sysfs tells of the ports the
// kernel has, and a container's /dev may have none of them.
bool hasNode(const char *name)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "/sys/class/tty/%s/dev", name);
    char number[32] = "";
    FILE *f = fopen(path, "re");
    const bool read = f != nullptr && fgets(number, sizeof number, f) != nullptr;
    if (f != nullptr)
        fclose(f);
    char *end = nullptr;
    const unsigned long major = strtoul(number, &end, 10);
    if (!read || *end != ':')
        return false;
    const unsigned long minor = strtoul(end + 1, &end, 10);
    if (*end != '\n' && *end != '\0')
        return false;
    snprintf(path, sizeof path, "/dev/%s", name);
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(major, minor);
}

// The serial lines this system has, for a user who named one it has not:
// the ports with hardware behind them that have a node in /dev, USB
// adapters among them, and the links Raspberry Pi OS makes to them. The
// ports the kernel has that have no node here are told apart.
struct SerialLines {
    std::string list;
    std::string nodeless;
};

SerialLines listSerialLines()
{
    SerialLines lines;
    std::string *list = &lines.list;
    for (const char *link : {"/dev/serial0", "/dev/serial1"}) {
        char target[PATH_MAX];
        if (realpath(link, target) != nullptr)
            *list +=
                (list->empty() ? "" : ", ") + std::string(link) + " (" + shown(target).text + ")";
    }
    DIR *ttys = opendir("/sys/class/tty");
    for (dirent *entry; ttys != nullptr && (entry = readdir(ttys)) != nullptr;) {
        char device[PATH_MAX];
        snprintf(device, sizeof device, "/sys/class/tty/%s/device", entry->d_name);
        if (entry->d_name[0] == '.' || access(device, F_OK) != 0 ||
            isPlaceholderPort(entry->d_name))
            continue;
        std::string *into = hasNode(entry->d_name) ? list : &lines.nodeless;
        *into += (into->empty() ? "" : ", ") + std::string("/dev/") + shown(entry->d_name).text;
    }
    if (ttys != nullptr)
        closedir(ttys);
    return lines;
}

void sayOtherLines(Report *report, const char *why, Image image)
{
    const SerialLines found = listSerialLines();
    const std::string &lines = found.list;
    const std::string &nodeless = found.nodeless;
    char header[PATH_MAX + 48] = "";
    headerUart(header, sizeof header);
    if (header[0] != '\0' && !lines.empty()) {
        const ShownName name = shown(header);
        snprintf(header, sizeof header, "; the header's (pins 8 and 10) is %s", name.text);
    }
    if (!lines.empty())
        say(report, false, "device", "%s; the serial lines here: %s%s", why, lines.c_str(), header);
    else if (!nodeless.empty())
        say(report, false, "device",
            "%s, and no serial line has a device node here: the kernel has %s, which this /dev "
            "lacks (a container's: give it the device, as --device does for docker)",
            why, nodeless.c_str());
    else if (image == Image::debian)
        say(report, false, "device",
            "%s, and this system has no serial line: enable the board's UART (enable_uart=1 in "
            "%s and reboot)",
            why, debianConfig());
    else
        say(report, false, "device",
            "%s, and this system has no serial line: enable the board's UART (%sraspi-config: "
            "Interface Options, Serial Port; or enable_uart=1 in config.txt) and reboot",
            why, sudo());
}

// The group's name, or "?" where it has none: a copy, since getgrgid
// answers in a buffer of its own that the next call overwrites.
void nameOfGroup(gid_t gid, char *name, size_t nameLen)
{
    const group *entry = getgrgid(gid);
    snprintf(name, nameLen, "%s", entry != nullptr ? entry->gr_name : "?");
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
    char groupName[64];
    nameOfGroup(line.node.st_gid, groupName, sizeof groupName);
    say(report, false, "access",
        "the service (groups dialout and video) may not read and write %s (group %s, mode "
        "%04o): %sudevadm trigger %s, or a reboot, gives it back to group dialout",
        shown(line.device).text, groupName, static_cast<unsigned int>(line.node.st_mode & 07777),
        sudo(), shown(line.resolved).text);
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

} // namespace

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
    line->serial = serial || driver == nullptr;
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

void checkAccess(Report *report, const Line &line)
{
    const ShownName device = shown(line.device);
    if (faccessat(AT_FDCWD, line.resolved, R_OK | W_OK, AT_EACCESS) == 0) {
        say(report, true, "access", "%s may read and write %s", userName(), device.text);
        // No service is given a pseudo-terminal, which belongs to whoever
        // opened its other side.
        if (!isPseudoTerminalNode(line.node))
            checkServiceAccess(report, line);
        return;
    }
    const mode_t mode = line.node.st_mode;
    char groupName[64];
    nameOfGroup(line.node.st_gid, groupName, sizeof groupName);
    // getpwuid answers in a buffer of its own that the next call (userName)
    // overwrites.
    const passwd *ownerEntry = getpwuid(line.node.st_uid);
    char ownerName[64];
    snprintf(ownerName, sizeof ownerName, "%s", ownerEntry != nullptr ? ownerEntry->pw_name : "?");
    char user[64];
    snprintf(user, sizeof user, "%s", userName());
    const bool groupMay = (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (isPseudoTerminalNode(line.node))
        // No udev rule covers one: its owner opened its other side.
        say(report, false, "access",
            "%s is a pseudo-terminal of %s's (group %s, mode %04o), which lets %s not read and "
            "write it: run it as %s, or %s gives it to %s",
            device.text, ownerName, groupName, static_cast<unsigned int>(mode & 07777), user,
            ownerName, ownerName, user);
    else if (!groupMay || strcmp(groupName, "tty") == 0)
        // A terminal program run as root (or a login on the line) leaves
        // it root:tty 0620; joining tty would give write on every terminal.
        say(report, false, "access",
            "%s is %s:%s, mode %04o, which lets %s not read and write it (a program run as root "
            "may have left it so): %sudevadm trigger %s, or a reboot, gives it back to its "
            "group",
            device.text, ownerName, groupName, static_cast<unsigned int>(mode & 07777), user,
            sudo(), shown(line.resolved).text);
    else if (userIsInGroup(user, line.node.st_gid))
        say(report, false, "access",
            "%s belongs to group %s, which %s is in but not in this login: log in again",
            device.text, groupName, user);
    else
        say(report, false, "access",
            "%s belongs to group %s, and %s is not in it: %susermod -aG %s %s, then log in "
            "again",
            device.text, groupName, user, sudo(), groupName, user);
}

namespace {

// A holder as the report names it: "sleep, pid 12".
std::string named(const Process &p)
{
    return std::string(shown(p.comm).text) + ", pid " + std::to_string(p.pid);
}

// How to stop a holder: its service (systemd would start a process of it
// again; so would the socket that starts it), or the process itself.
std::string howToStop(const Process &p)
{
    char unit[sizeof p.unit + 2];
    quoteForShell(p.unit, unit, sizeof unit);
    if (p.unit[0] != '\0' && p.userUnit)
        return std::string("systemctl --user stop ") + unit + ", as its user";
    if (p.unit[0] == '\0' || !systemdRuns())
        return std::string(p.ours ? "" : sudo()) + "kill " + std::to_string(p.pid);
    std::string how = std::string(sudo()) + "systemctl stop ";
    for (const std::string &trigger : triggersOf(p.unit)) {
        char quoted[sizeof p.unit + 2];
        quoteForShell(trigger.c_str(), quoted, sizeof quoted);
        how += std::string(quoted) + " ";
    }
    return how + unit;
}

// Adds an entry to a list said with "; " between its entries, once.
void addOnce(std::vector<std::string> *list, const std::string &entry)
{
    if (std::find(list->begin(), list->end(), entry) == list->end())
        list->push_back(entry);
}

std::string joined(const std::vector<std::string> &list)
{
    std::string text;
    for (const std::string &entry : list)
        text += (text.empty() ? "" : "; ") + entry;
    return text;
}

// Where the holders that could not be looked at leave the words "no other
// program holds it": what is said of them, and is no problem by itself.
std::string asFarAsSeen(const Holders &holders, const char *device)
{
    const char *processes = holders.unseen == 1 ? "process" : "processes";
    char text[512] = "";
    if (holders.hidden)
        snprintf(text, sizeof text,
                 ", as far as this user may look: /proc hides the processes of other users "
                 "(hidepid): sudo tempserial --check %s sees them all",
                 device);
    else if (holders.unseen > 0 && geteuid() == 0)
        snprintf(text, sizeof text,
                 ", as far as can be seen: the open files of %d %s cannot be looked at, even by "
                 "root (another user namespace's, say)",
                 holders.unseen, processes);
    else if (holders.unseen > 0)
        snprintf(text, sizeof text,
                 ", as far as this user may look: the open files of %d %s of other users cannot "
                 "be seen: sudo tempserial --check %s sees them all",
                 holders.unseen, processes, device);
    return text;
}

} // namespace

void checkHeld(Report *report, const Line &line, const Holders &holders)
{
    const ShownName device = shown(line.device);
    std::vector<std::string> who;
    std::vector<std::string> how;
    std::vector<std::string> maybe;
    const Process *own = nullptr;
    for (const Process &p : holders.found) {
        if (isTempserialService(p)) {
            own = &p;
        } else if (p.tie == Tie::maybeTerminal) {
            maybe.push_back(named(p));
        } else {
            who.push_back(named(p));
            // A login is stopped the way the login line says, never two ways.
            addOnce(&how, p.login ? "the login line below says how" : howToStop(p));
        }
    }
    if (holders.foreignLock) {
        who.emplace_back("a process of another pid namespace (a container's) that holds its lock");
        addOnce(&how, "stop that one where it runs");
    }
    if (holders.openFileLock && who.empty() && own == nullptr) {
        // A lock of an open file description names no process: whoever has
        // that file open is one this user cannot see.
        who.emplace_back("an open file that holds a lock on it, of a process out of sight");
        addOnce(&how, geteuid() == 0
                          ? std::string("stop it where it runs")
                          : "sudo tempserial --check " + std::string(device.text) + " names it");
    }
    std::string also;
    if (own != nullptr && !who.empty())
        also = "; beside it, its own service " + std::string(own->unit) + " (" + named(*own) + ")";
    if (!maybe.empty())
        also += "; possibly on it: " + joined(maybe) + " (its controlling terminal is " +
                shown(line.name).text + ", of this or another devpts instance)";
    if (!who.empty()) {
        say(report, false, "held", "another program holds %s (%s): stop %s first: %s%s",
            device.text, joined(who).c_str(), who.size() == 1 ? "it" : "them", joined(how).c_str(),
            also.c_str());
        return;
    }
    // What could not be looked at is said, and is no problem by itself.
    std::string none = "no other program holds " + std::string(device.text);
    if (own != nullptr)
        none = std::string(device.text) + " is in use by its own service, " + own->unit + " (" +
               named(*own) + "), and no other program holds it";
    static_assert(kHolderWatchMs == 6000, "the words say how long the line was watched");
    if (holders.openedAndClosed) {
        say(report, false, "held",
            "%s now, but a program opened it and closed it again within 6 s, too soon to be "
            "named%s: one that tries lines now and then (a braille display's driver such as "
            "brltty, a modem's prober such as ModemManager) comes between the frames: stop it, "
            "or run the check again to name it%s",
            none.c_str(), asFarAsSeen(holders, device.text).c_str(), also.c_str());
        return;
    }
    say(report, true, "held", "%s%s%s%s", none.c_str(),
        holders.watched ? ", nor opened it in 6 s" : "", asFarAsSeen(holders, device.text).c_str(),
        also.c_str());
}

void checkLockFile(Report *report, const Line &line, const Holders &holders)
{
    const LockFileNames names = lockFileNames(lockFolder(), line.device);
    for (int i = 0; i < names.count; ++i) {
        const char *path = names.paths[i].text;
        long pid = 0;
        uid_t owner = 0;
        if (!readLockFile(path, &pid, &owner) || !processAlive(pid))
            continue;
        Process p{
            pid,  kill(static_cast<pid_t>(pid), 0) == 0, false, Tie::descriptor, false, "", "",
            false};
        char commFile[64];
        snprintf(commFile, sizeof commFile, "/proc/%ld/comm", pid);
        if (readWholeFile(commFile, p.comm, sizeof p.comm) > 0)
            p.comm[strcspn(p.comm, "\n")] = '\0';
        // A holder of the device itself (the program's own service, say)
        // is told of by checkHeld, whatever its lock file.
        if (std::any_of(holders.found.begin(), holders.found.end(),
                        [pid](const Process &h) { return h.pid == pid; }))
            continue;
        char comm[shownSize(sizeof p.comm)];
        showText(p.comm, strlen(p.comm), comm, sizeof comm);
        say(report, false, "held",
            "another program holds %s (%s, pid %ld, by its lock file %s): stop it first: %s",
            shown(line.device).text, comm[0] != '\0' ? comm : "a process this user cannot see", pid,
            shown(path).text, howToStop(p).c_str());
        return;
    }
}

// Returns whether the kernel's console is on the line.
bool checkConsole(Report *report, const Line &line, Image image)
{
    char given[shownSize(96)] = "";
    const bool onCommandLine = kernelConsoleOn(line, given, sizeof given);
    const ShownName name = shown(line.name);
    if (!onCommandLine && !consoleOnDevice(line.node.st_rdev)) {
        say(report, true, "console", "the kernel's console is not on %s", name.text);
        return false;
    }
    char how[320];
    if (image == Image::debian)
        snprintf(how, sizeof how,
                 "take it out of CONSOLES= in /etc/default/raspi-firmware (CONSOLES=\"tty0\") and "
                 "out of /etc/default/raspi-extra-cmdline, then %supdate-initramfs -u, which "
                 "makes cmdline.txt again, and reboot",
                 sudo());
    else
        snprintf(how, sizeof how,
                 "take it out of the kernel command line (cmdline.txt; %sraspi-config: "
                 "Interface Options, Serial Port, no login shell), and reboot",
                 sudo());
    say(report, false, "console", "the kernel's console is on %s%s%s%s: %s", name.text,
        onCommandLine ? " (" : "", given, onCommandLine ? ")" : "", how);
    return true;
}

void checkLogins(Report *report, const Line &line, const Holders &holders, bool console)
{
    const ShownName name = shown(line.name);
    std::vector<std::string> logins;
    const Process *first = nullptr;
    const Process *getty = nullptr; // one that runs in a getty's unit
    bool prompt = false;
    for (const Process &p : holders.found) {
        if (!p.login)
            continue;
        logins.push_back(named(p));
        // The prompt, or the session's leader, is the one to end.
        const auto leads = [](const Process &q) {
            return q.session || strstr(q.comm, "getty") != nullptr;
        };
        if (first == nullptr || (!leads(*first) && leads(p)))
            first = &p;
        if (getty == nullptr && inGettyUnit(p))
            getty = &p;
        prompt = prompt || strstr(p.comm, "getty") != nullptr;
    }
    if (first == nullptr) {
        say(report, true, "login", "no login prompt on %s", name.text);
        return;
    }
    const char *once = console ? "once the console is off the line (above), " : "";
    // systemd starts a prompt on every console= line at boot: one
    // disabled while the console is still there comes back. A session
    // (a shell a prompt logged in) goes with its prompt's unit, which
    // would start a prompt again at once after the processes alone.
    char instance[sizeof first->unit];
    escapeInstance(line.name, instance, sizeof instance);
    char unitName[sizeof first->unit + 32];
    snprintf(unitName, sizeof unitName, "serial-getty@%.200s.service", instance);
    char unit[sizeof unitName + 2];
    quoteForShell(getty != nullptr ? getty->unit : unitName, unit, sizeof unit);
    char how[sizeof unit + 160];
    if (systemdRuns())
        snprintf(how, sizeof how, "%s%ssystemctl disable --now %s", once, sudo(), unit);
    else
        snprintf(how, sizeof how,
                 "%stake it off the line where this system's init starts it, then %skill %ld", once,
                 first->ours ? "" : sudo(), first->pid);
    say(report, false, "login", "a login %s (%s) is on %s: %s", prompt ? "prompt" : "session",
        joined(logins).c_str(), name.text, how);
}
