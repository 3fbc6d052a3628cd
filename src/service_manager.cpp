// Service manager: the journal's stream and the notification socket, in
// systemd's documented datagram protocol (sd_notify(3)), which is stable and
// small enough that no library is worth carrying for it.

#include "service_manager.h"

#include "monotonic_clock.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

bool isJournalStream(int fd)
{
    const char *stream = getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0')
        return false;
    char *end = nullptr;
    const unsigned long long device = strtoull(stream, &end, 10);
    if (*end != ':')
        return false;
    const char *inodeText = end + 1;
    const unsigned long long inode = strtoull(inodeText, &end, 10);
    if (end == inodeText || *end != '\0')
        return false;
    struct stat st {};
    return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void notifyServiceManager(const char *state)
{
    const char *name = getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = strlen(name);
    if (length >= sizeof address.sun_path)
        return;
    memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Never wait on a manager that has stopped reading: a lost status line
    // costs nothing, a program stuck in sendto stops the readings.
    sendto(fd, state, strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    close(fd);
}

namespace {

// Half of the watchdog's interval, or 0 without one; and when it was last fed.
int64_t watchdogStepMs = 0;
int64_t watchdogFedAt = 0;

} // namespace

void setUpWatchdog()
{
    const char *usec = getenv("WATCHDOG_USEC");
    const unsigned long long interval = usec != nullptr ? strtoull(usec, nullptr, 10) : 0;
    // Set for the main process only; a child that inherited it is not meant.
    const char *pid = getenv("WATCHDOG_PID");
    const bool ours = pid == nullptr || *pid == '\0' || strtol(pid, nullptr, 10) == getpid();
    watchdogStepMs = ours ? static_cast<int64_t>(interval / 2000) : 0;
    if (ours && interval > 0 && watchdogStepMs == 0)
        watchdogStepMs = 1;
    watchdogFedAt = monotonicMs();
}

void reportStatus(const char *status)
{
    char state[kStatusSize + 32];
    snprintf(state, sizeof state, "STATUS=%s%s", status, watchdogStepMs > 0 ? "\nWATCHDOG=1" : "");
    notifyServiceManager(state);
    watchdogFedAt = monotonicMs();
}

int feedWatchdogIfDue()
{
    if (watchdogStepMs == 0)
        return -1;
    if (monotonicMs() - watchdogFedAt >= watchdogStepMs) {
        notifyServiceManager("WATCHDOG=1");
        watchdogFedAt = monotonicMs();
    }
    return msUntil(watchdogFedAt + watchdogStepMs);
}
