// The kind of system, from the files that tell it.

#include "system_kind.h"

#include "check_user.h"

#include <cstdio>
#include <unistd.h>

// Tests for marker files afresh at each call, and builds advice text around what sudo() returns.
Image whichImage()
{
    // Asked first: a system with both files counts as Raspberry Pi OS.
    if (access("/etc/rpi-issue", F_OK) == 0)
        return Image::raspberryPiOs;
    if (access("/etc/default/raspi-firmware", F_OK) == 0)
        return Image::debian;
    return Image::other;
}

bool systemdRuns()
{
    return access("/run/systemd/system", F_OK) == 0;
}

const char *debianConfig()
{
    // Static, so the pointer outlives the call; each call rewrites the text.
    static char text[160];
    snprintf(text, sizeof text,
             "/etc/default/raspi-firmware-custom, then %supdate-initramfs -u, which makes "
             "config.txt again,",
             sudo());
    return text;
}
