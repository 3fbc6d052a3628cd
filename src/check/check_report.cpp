// The report's lines and what every check needs to know.

#include "check_report.h"

#include <pwd.h>
#include <unistd.h>

// "ok WHAT: ..." or "problem WHAT: ...", one line a condition: the form the
// README and the manual page promise, which scripts grep; keep it.
void say(Report *report, bool fine, const char *what, const char *text)
{
    if (!fine)
        ++report->problems;
    printf("%s %s: %s\n", fine ? "ok" : "problem", what, text);
}

Image whichImage()
{
    if (access("/etc/rpi-issue", F_OK) == 0)
        return Image::raspberryPiOs;
    if (access("/etc/default/raspi-firmware", F_OK) == 0)
        return Image::debian;
    return Image::other;
}

const char *userName()
{
    const passwd *user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "this user";
}

bool fileExists(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0;
}
