// systemd asked over D-Bus: root on systemd's own socket (as systemctl
// does, so no system bus is needed), anyone else on the system bus; one
// Properties.Get a property, each reply read by bus_message.

#include "systemd_unit.h"

#include "bus_message.h"
#include "monotonic_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// systemd answers at once; a bus that takes longer than this is stuck.
constexpr int kBusLimitMs = 5000;
constexpr const char *kPrivateSocket = "/run/systemd/private";
constexpr const char *kSystemBus = "/run/dbus/system_bus_socket";
constexpr const char *kSystemd = "org.freedesktop.systemd1";

// One connection, used for one unit and then closed. The bytes in in[0..used) are done with and
// those in in[used..have) are still to be read, so used <= have <= sizeof in holds throughout.
struct Bus {
    int fd;
    // The number of the last call sent, by which call() knows its reply. D-Bus forbids 0 as a
    // serial, so the first call carries 1.
    uint32_t serial;
    // Set once in openBus and never moved: greeting, calls and replies all share the one limit,
    // however many properties are asked.
    int64_t deadline;
    uint8_t in[65536];
    size_t have; // bytes in in
    size_t used; // of them, the replies already read
};

// Sends all the bytes or fails with the cause set. A stream socket may take only part of them at a
// time, so it waits for room and goes on from where the last send stopped.
bool sendAll(Bus *bus, const void *bytes, size_t length, Cause *why)
{
    const auto *at = static_cast<const uint8_t *>(bytes);
    while (length > 0) {
        pollfd p{bus->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, msUntil(bus->deadline));
        // MSG_NOSIGNAL makes a connection closed at the other end come back as EPIPE; without it
        // SIGPIPE would end the whole program.
        const ssize_t n = ready > 0 ? send(bus->fd, at, length, MSG_NOSIGNAL) : -1;
        if (n < 0 && ready > 0 && errno == EINTR)
            continue;
        // The time in this text is written out, so it has to change together with kBusLimitMs,
        // here and in receive.
        if (n <= 0) {
            setCause(why, "systemd's bus did not answer: %s",
                     ready == 0 ? "it took longer than 5 s" : strerror(errno));
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Drops what has been read of the bytes in.
void drop(Bus *bus)
{
    // The two ranges may overlap, which memcpy does not allow. With used at 0 this changes
    // nothing, so calling it once too often does no harm.
    memmove(bus->in, bus->in + bus->used, bus->have - bus->used);
    bus->have -= bus->used;
    bus->used = 0;
}

// More of what the bus sends, within the deadline.
bool receive(Bus *bus, Cause *why)
{
    // Makes room first, and so moves the bytes in the buffer: whatever points into the part
    // already read no longer holds after this.
    drop(bus);
    for (;;) {
        pollfd p{bus->fd, POLLIN, 0};
        const int ready = poll(&p, 1, msUntil(bus->deadline));
        const ssize_t n =
            ready > 0 ? recv(bus->fd, bus->in + bus->have, sizeof bus->in - bus->have, 0) : -1;
        if (n < 0 && ready > 0 && errno == EINTR)
            continue;
        // On a stream, 0 bytes mean that the other end has closed, and errno says nothing then;
        // hence the separate text for it.
        if (n <= 0 || bus->have == sizeof bus->in) {
            setCause(why, "systemd's bus did not answer: %s",
                     ready == 0 ? "it took longer than 5 s"
                     : n == 0   ? "it closed the connection"
                                : strerror(errno));
            return false;
        }
        bus->have += static_cast<size_t>(n);
        return true;
    }
}

// The SASL exchange before the messages: EXTERNAL, the kernel vouching for
// this process's user.
bool authenticate(Bus *bus, Cause *why)
{
    char hello[64];
    // The protocol wants a NUL byte before the first command. It makes hello an empty string to
    // strlen, so the length is counted from what snprintf returns.
    const int n = snprintf(hello, sizeof hello, "%cAUTH EXTERNAL ", '\0');
    char uid[16];
    snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(geteuid()));
    size_t length = static_cast<size_t>(n);
    // The user id goes as the hex of its decimal digits: 1000 becomes "31303030", and root's 0
    // becomes "30".
    for (const char *c = uid; *c != '\0'; ++c)
        length += static_cast<size_t>(snprintf(hello + length, sizeof hello - length, "%02x",
                                               static_cast<unsigned char>(*c)));
    length += static_cast<size_t>(snprintf(hello + length, sizeof hello - length, "\r\n"));
    if (!sendAll(bus, hello, length, why))
        return false;
    // The answer is one line and may come in pieces, so it reads on until the line's end is in the
    // buffer.
    while (memchr(bus->in, '\n', bus->have) == nullptr) {
        if (!receive(bus, why))
            return false;
    }
    if (strncmp(reinterpret_cast<const char *>(bus->in), "OK ", 3) != 0) {
        setCause(why, "%s", "systemd's bus refused this user");
        return false;
    }
    // Marks the answer line as read, newline included. The next drop takes it away, so that the
    // first message starts at in[0], where call() looks for it.
    bus->used = static_cast<size_t>(static_cast<const uint8_t *>(memchr(bus->in, '\n', bus->have)) -
                                    bus->in + 1);
    return sendAll(bus, "BEGIN\r\n", 7, why);
}

// Sends a call of length bytes and reads messages until its reply.
bool call(Bus *bus, const uint8_t *message, size_t length, BusMessage *reply, Cause *why)
{
    if (length == 0 || !sendAll(bus, message, length, why))
        return false;
    // Messages come whole or in pieces, several at a time: signals (systemd
    // tells its own socket's peers of every unit it loads) before the reply.
    for (;;) {
        // Takes away the message the last round or the last call read. It waits until now because
        // the reply is handed back while its bytes are still in the buffer.
        drop(bus);
        // A size of 0 with fewer than 16 bytes, the fixed part of a D-Bus header, only means that
        // more must come; with 16 or more it means that these bytes start no message.
        const size_t size = messageLength(bus->in, bus->have);
        if (size == 0 && bus->have >= 16) {
            setCause(why, "%s", "systemd's bus sent what is no message");
            return false;
        }
        // Such a message could never be whole in the buffer, so waiting for the rest of it would
        // be in vain.
        if (size > sizeof bus->in) {
            setCause(why, "%s", "systemd's answer is longer than any it gives");
            return false;
        }
        if (size == 0 || size > bus->have) {
            if (!receive(bus, why))
                return false;
            continue;
        }
        if (!readMessage(bus->in, size, reply)) {
            setCause(why, "%s", "systemd's bus sent what is no message");
            return false;
        }
        // Set before the serial is compared, so that a message that is not the reply is dropped
        // too and the loop moves on to the next.
        bus->used = size;
        if (reply->replySerial != bus->serial)
            continue; // a signal, such as NameAcquired
        if (reply->type == kError) {
            setCause(why, "systemd answered %.200s", reply->errorName);
            return false;
        }
        return true;
    }
}

bool connectTo(Bus *bus, const char *path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path, strlen(path) + 1);
    bus->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bus->fd >= 0 &&
        connect(bus->fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
    // close may change errno, and openBus tells a missing socket (ENOENT) from other failures by
    // it.
    const int error = errno;
    if (bus->fd >= 0)
        close(bus->fd);
    bus->fd = -1;
    errno = error;
    return false;
}

// The system bus's socket: $DBUS_SYSTEM_BUS_ADDRESS where it names one.
const char *systemBusPath(char *path, size_t pathLen)
{
    const char *address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    constexpr const char kUnixPath[] = "unix:path=";
    if (address == nullptr || strncmp(address, kUnixPath, sizeof kUnixPath - 1) != 0)
        return kSystemBus;
    const char *start = address + sizeof kUnixPath - 1;
    // Takes the path up to the next key or the next address: "unix:path=/run/a,guid=1" gives
    // "/run/a". An address of another kind leaves the usual socket.
    snprintf(path, pathLen, "%.*s", static_cast<int>(strcspn(start, ",;")), start);
    return path;
}

// A connection to systemd: its own socket for root, else the system bus,
// greeted.
bool openBus(Bus *bus, Cause *why)
{
    bus->deadline = monotonicMs() + kBusLimitMs;
    bus->serial = 0;
    // The Bus is static and used again for each unit, so bytes left from the last connection must
    // not pass for this one's answer.
    bus->have = bus->used = 0;
    // Where root cannot reach systemd's own socket, it goes on to the system bus like anyone else.
    const bool privateSocket = geteuid() == 0 && connectTo(bus, kPrivateSocket);
    char path[108];
    const char *busPath = systemBusPath(path, sizeof path);
    if (!privateSocket && !connectTo(bus, busPath)) {
        if (errno == ENOENT)
            setCause(why, "%s",
                     "the system bus does not run here (it comes with the package dbus)");
        else
            setCause(why, "systemd's bus did not answer: %s", strerror(errno));
        return false;
    }
    uint8_t hello[256];
    BusMessage reply{};
    // On its own socket systemd is the peer itself, so only the bus needs a Hello, which must be
    // the first call there. Its serial is assigned while the arguments are worked out, before
    // call() compares replies with it.
    if (authenticate(bus, why) &&
        (privateSocket ||
         call(bus, hello, encodeHello(bus->serial = 1, hello, sizeof hello), &reply, why)))
        return true;
    close(bus->fd);
    bus->fd = -1;
    return false;
}

// One property of the unit's, its reply into reply.
bool getProperty(Bus *bus, const char *path, const char *interface, const char *name,
                 BusMessage *reply, Cause *why)
{
    char iface[64];
    snprintf(iface, sizeof iface, "org.freedesktop.systemd1.%s", interface);
    static uint8_t message[1024];
    const size_t length =
        encodePropertyGet(++bus->serial, kSystemd, path, iface, name, message, sizeof message);
    return call(bus, message, length, reply, why);
}

// The properties asked for, and where each goes.
struct Asked {
    const char *interface;
    const char *name;
    bool (*read)(const BusMessage &, UnitView *);
};

// Asks for the properties one after another and stops at the first that fails, which leaves the
// view filled in part. Each reply is read into the view before the next call reuses the buffer.
bool understood(Bus *bus, const char *path, const Asked *asked, int count, UnitView *view,
                Cause *why)
{
    for (int i = 0; i < count; ++i) {
        BusMessage reply{};
        if (!getProperty(bus, path, asked[i].interface, asked[i].name, &reply, why))
            return false;
        if (!asked[i].read(reply, view)) {
            setCause(why, "systemd's answer for %s was not understood", asked[i].name);
            return false;
        }
    }
    return true;
}

} // namespace

void unitObjectPath(const char *unit, char *path, size_t pathLen)
{
    size_t used =
        static_cast<size_t>(snprintf(path, pathLen, "%s", "/org/freedesktop/systemd1/unit/"));
    // An escape takes three characters and the NUL a fourth; a name with no room left for that is
    // cut short.
    for (const char *c = unit; *c != '\0' && used + 4 < pathLen; ++c) {
        // A digit is escaped where it would begin the label.
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                           (c != unit && *c >= '0' && *c <= '9');
        // Without the cast a byte above 0x7f could be negative as a char and print as eight hex
        // digits.
        used += static_cast<size_t>(
            plain ? snprintf(path + used, pathLen - used, "%c", *c)
                  : snprintf(path + used, pathLen - used, "_%02x", static_cast<unsigned char>(*c)));
    }
}

// True means that systemd answered, not that it has the unit: callers look at loadState for that.
// The static Bus keeps its large buffer off the stack, so two calls must not run at once.
bool askSystemd(const char *unit, UnitView *view, Cause *why)
{
    // What is not asked below stays zero: for a unit that is not loaded, the words, files and main
    // PID are empty.
    memset(view, 0, sizeof *view);
    static Bus bus;
    if (!openBus(&bus, why))
        return false;
    char path[512];
    unitObjectPath(unit, path, sizeof path);
    static const Asked kUnit[] = {
        {"Unit", "LoadState",
         [](const BusMessage &r, UnitView *v) {
             return busString(r, v->loadState, sizeof v->loadState);
         }},
        {"Unit", "ActiveState",
         [](const BusMessage &r, UnitView *v) {
             return busString(r, v->activeState, sizeof v->activeState);
         }},
        {"Unit", "UnitFileState",
         [](const BusMessage &r, UnitView *v) {
             return busString(r, v->fileState, sizeof v->fileState);
         }},
        {"Unit", "NeedDaemonReload",
         [](const BusMessage &r, UnitView *v) { return busBool(r, &v->needsReload); }},
        {"Unit", "DropInPaths",
         [](const BusMessage &r, UnitView *v) { return busStrings(r, &v->dropIns); }},
    };
    static const Asked kService[] = {
        {"Service", "ExecStart",
         [](const BusMessage &r, UnitView *v) {
             return busCommand(r, v->program, sizeof v->program, &v->argv);
         }},
        {"Service", "Environment",
         [](const BusMessage &r, UnitView *v) { return busStrings(r, &v->environment); }},
        {"Service", "EnvironmentFiles",
         [](const BusMessage &r, UnitView *v) { return busFiles(r, &v->files); }},
        {"Service", "WorkingDirectory",
         [](const BusMessage &r, UnitView *v) {
             return busString(r, v->workingDirectory, sizeof v->workingDirectory);
         }},
        {"Service", "MainPID",
         [](const BusMessage &r, UnitView *v) { return busNumber(r, &v->mainPid); }},
    };
    // These come first because loadState decides whether the service's properties are asked at
    // all.
    bool told = understood(&bus, path, kUnit, sizeof kUnit / sizeof kUnit[0], view, why);
    // Only a loaded unit has a service's properties.
    if (told && strcmp(view->loadState, "loaded") == 0)
        told = understood(&bus, path, kService, sizeof kService / sizeof kService[0], view, why);
    // Reached whether the questions were answered or not; openBus closes the socket itself where
    // the greeting fails.
    close(bus.fd);
    bus.fd = -1;
    return told;
}
