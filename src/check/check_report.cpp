// The report's lines and what every check needs to know.

#include "check_report.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// "ok WHAT: ..." or "problem WHAT: ...", one line a condition: the form the
// README and the manual page promise, which scripts grep; keep it.
void say(Report *report, bool fine, const char *what, const char *text)
{
    // The count is the verdict; lines that are fine leave it alone.
    if (!fine)
        ++report->problems;
    printf("%s %s: %s\n", fine ? "ok" : "problem", what, text);
}

Image whichImage()
{
    // Asked first, so a system that has both files counts as Raspberry Pi OS.
    if (access("/etc/rpi-issue", F_OK) == 0)
        return Image::raspberryPiOs;
    if (access("/etc/default/raspi-firmware", F_OK) == 0)
        return Image::debian;
    return Image::other;
}

const char *userName()
{
    // The effective user, whose rights the check's file accesses have. The name lies in storage
    // that a later getpwuid may overwrite.
    const passwd *user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "this user";
}

bool fileExists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}

const char *sudo()
{
    return geteuid() == 0 ? "" : "sudo ";
}

bool systemdRuns()
{
    return access("/run/systemd/system", F_OK) == 0;
}

void escapeInstance(const char *path, char *escaped, size_t escapedLen)
{
    size_t used = 0;
    while (*path == '/')
        ++path;
    // One step writes at most four characters, as in "\x2d", and a NUL, hence the 5. A name that
    // does not fit is cut between characters, not inside an escape.
    for (const char *c = path; *c != '\0' && used + 5 < escapedLen; ++c) {
        if (*c == '/') {
            // A run of slashes counts as one, and one at the end gives nothing: "/dev//pts/6/"
            // becomes "dev-pts-6".
            while (c[1] == '/')
                ++c;
            if (c[1] != '\0')
                escaped[used++] = '-';
        } else if (isalnum(static_cast<unsigned char>(*c)) != 0 || *c == ':' || *c == '_' ||
                   (*c == '.' && c != path)) {
            escaped[used++] = *c;
        } else {
            used += static_cast<size_t>(snprintf(escaped + used, escapedLen - used, "\\x%02x",
                                                 static_cast<unsigned char>(*c)));
        }
    }
    escaped[used] = '\0';
}

const char *debianConfig()
{
    // Static, so the returned text lasts until the next call, which writes it again.
    static char text[160];
    snprintf(text, sizeof text,
             "/etc/default/raspi-firmware-custom, then %supdate-initramfs -u, which makes "
             "config.txt again,",
             sudo());
    return text;
}

ssize_t readWholeFile(const char *path, char *text, size_t room)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    // Reads on after a short read, until the end, an error or a full buffer; one byte is kept for
    // the NUL, so room must be at least 1.
    for (ssize_t n; used < room - 1 && (n = read(fd, text + used, room - 1 - used)) > 0;)
        used += static_cast<size_t>(n);
    close(fd);
    text[used] = '\0';
    return static_cast<ssize_t>(used);
}
