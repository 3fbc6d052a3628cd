// Lock files: their names, their pids, taking one.

#include "lock_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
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

void addOnce(std::vector<std::string> *names, const std::string &name)
{
    if (std::find(names->begin(), names->end(), name) == names->end())
        names->push_back(name);
}

// minicom's name: the path after /dev/, '/' as '_'.
std::string minicomName(const std::string &path)
{
    constexpr const char kDev[] = "/dev/";
    if (path.compare(0, sizeof kDev - 1, kDev) != 0)
        return "";
    std::string name = path.substr(sizeof kDev - 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

} // namespace

bool processAlive(long pid)
{
    return pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool readLockFile(const std::string &path, long *pid, uid_t *owner)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

std::string lockFolder()
{
    const char *set = getenv("TEMPSERIAL_LOCK_DIR");
    return set != nullptr && *set != '\0' ? set : TEMPSERIAL_LOCK_DIR;
}

std::vector<std::string> lockFileNames(const std::string &folder, const char *device)
{
    std::vector<std::string> names;
    char *resolved = realpath(device, nullptr);
    if (resolved == nullptr)
        return names;
    const std::string node = resolved;
    free(resolved);
    const std::string prefix = folder + "/LCK..";
    addOnce(&names, prefix + node.substr(node.rfind('/') + 1));
    for (const std::string &path : {std::string(device), node}) {
        const std::string name = minicomName(path);
        if (!name.empty())
            addOnce(&names, prefix + name);
    }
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
    long pid = 0;
    size_t digits = 0;
    while (i < length && isdigit(static_cast<unsigned char>(bytes[i])) != 0 && digits < 10) {
        pid = pid * 10 + (bytes[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0 && pid <= INT_MAX ? pid : 0;
}

LockFileLook lookAtLockFiles(const std::vector<std::string> &names)
{
    for (const std::string &path : names) {
        long pid = 0;
        uid_t owner = 0;
        if (!readLockFile(path, &pid, &owner))
            continue;
        if (pid == getpid())
            return LockFileLook{LockFileLook::ownPid, pid, path, owner};
        if (processAlive(pid))
            return LockFileLook{LockFileLook::held, pid, path, owner};
        // An ended program's (or one that names none): in /run/lock's
        // sticky folder only its owner may remove it.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return LockFileLook{LockFileLook::stale, pid, path, owner};
    }
    return LockFileLook{LockFileLook::free, 0, "", 0};
}

int createLockFile(const std::string &path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string aside = folder + "/.tempserial-XXXXXX";
    const int fd = mkostemp(&aside[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    char text[16];
    const int length = snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    // Others read it: whoever else looks for the line's holder.
    int error = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<size_t>(length)) == length
                    ? 0
                    : (errno != 0 ? errno : EIO);
    close(fd);
    if (error == 0 && link(aside.c_str(), path.c_str()) != 0)
        error = errno;
    unlink(aside.c_str());
    return error;
}

std::string userName(uid_t uid)
{
    const passwd *user = getpwuid(uid);
    return user != nullptr ? user->pw_name : "uid " + std::to_string(uid);
}
