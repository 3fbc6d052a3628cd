// Lock files: their names, their pids, taking one.

#include "lock_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TEMPSERIAL_LOCK_DIR
#define TEMPSERIAL_LOCK_DIR "/run/lock"
#endif

namespace {

// folder/LCK..name, added where it fits and is not there yet.
void addOnce(LockFileNames *names, const char *folder, const char *name)
{
    constexpr int kMost = sizeof names->paths / sizeof names->paths[0];
    LockPath path{};
    const int length = snprintf(path.text, sizeof path.text, "%s/LCK..%s", folder, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path.text || names->count == kMost)
        return;
    for (int i = 0; i < names->count; ++i)
        if (strcmp(names->paths[i].text, path.text) == 0)
            return;
    names->paths[names->count++] = path;
}

// minicom's name: the path after /dev/, '/' as '_'.
void addMinicomName(LockFileNames *names, const char *folder, const char *path)
{
    constexpr char kDev[] = "/dev/";
    if (strncmp(path, kDev, sizeof kDev - 1) != 0)
        return;
    LockPath name{};
    snprintf(name.text, sizeof name.text, "%s", path + sizeof kDev - 1);
    for (char *c = strchr(name.text, '/'); c != nullptr; c = strchr(c, '/'))
        *c = '_';
    addOnce(names, folder, name.text);
}

} // namespace

const char *lockFolder()
{
    const char *set = getenv("TEMPSERIAL_LOCK_DIR");
    return set != nullptr && *set != '\0' ? set : TEMPSERIAL_LOCK_DIR;
}

LockFileNames lockFileNames(const char *folder, const char *device)
{
    LockFileNames names{};
    LockPath node{};
    if (realpath(device, node.text) == nullptr)
        return names;
    addOnce(&names, folder, strrchr(node.text, '/') + 1);
    addMinicomName(&names, folder, device);
    addMinicomName(&names, folder, node.text);
    return names;
}

long pidInLockFile(const char *bytes, size_t length)
{
    // Binary: four bytes exactly, as the host's int. A short ASCII pid
    // ("123\n") has four bytes too, but read as an int it is past any pid
    // Linux gives (2^22), its last byte being no zero.
    constexpr int32_t kPidMax = 1 << 22;
    if (length == sizeof(int32_t)) {
        int32_t pid = 0;
        memcpy(&pid, bytes, sizeof pid);
        if (pid > 0 && pid <= kPidMax)
            return pid;
    }
    size_t i = 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    // Ten digits pass a 32-bit long: counted in 64 bits, on every board.
    long long pid = 0;
    size_t digits = 0;
    while (i < length && isdigit(static_cast<unsigned char>(bytes[i])) != 0 && digits < 10) {
        pid = pid * 10 + (bytes[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0 && pid <= INT_MAX ? static_cast<long>(pid) : 0;
}

bool processAlive(long pid)
{
    return pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool readLockFile(const char *path, long *pid, uid_t *owner)
{
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    struct stat st {};
    fstat(fd, &st);
    *owner = st.st_uid;
    char bytes[64];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    *pid = n > 0 ? pidInLockFile(bytes, static_cast<size_t>(n)) : 0;
    return true;
}

LockFileLook lookAtLockFiles(const LockFileNames &names)
{
    for (int i = 0; i < names.count; ++i) {
        const LockPath &path = names.paths[i];
        long pid = 0;
        uid_t owner = 0;
        if (!readLockFile(path.text, &pid, &owner))
            continue;
        if (pid == getpid())
            return LockFileLook{LockFileLook::ownPid, pid, path, owner};
        if (processAlive(pid))
            return LockFileLook{LockFileLook::held, pid, path, owner};
        // An ended program's (or one that names none): in /run/lock's
        // sticky folder only its owner may remove it.
        if (unlink(path.text) != 0 && errno != ENOENT)
            return LockFileLook{LockFileLook::stale, pid, path, owner};
    }
    return LockFileLook{LockFileLook::free, 0, {}, 0};
}

int createLockFile(const char *path)
{
    LockPath aside{};
    const char *slash = strrchr(path, '/');
    const int folderLength = slash != nullptr ? static_cast<int>(slash - path) : 1;
    snprintf(aside.text, sizeof aside.text, "%.*s/.tempserial-XXXXXX", folderLength,
             slash != nullptr ? path : ".");
    const int fd = mkostemp(aside.text, O_CLOEXEC);
    if (fd < 0)
        return errno;
    char text[16];
    const int length = snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    // Others read it: whoever else looks for the line's holder.
    int error = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<size_t>(length)) == length
                    ? 0
                    : (errno != 0 ? errno : EIO);
    close(fd);
    if (error == 0 && link(aside.text, path) != 0)
        error = errno;
    unlink(aside.text);
    return error;
}

void userName(uid_t uid, char *text, size_t size)
{
    const passwd *user = getpwuid(uid);
    if (user != nullptr)
        snprintf(text, size, "%s", user->pw_name);
    else
        snprintf(text, size, "uid %u", static_cast<unsigned>(uid));
}
