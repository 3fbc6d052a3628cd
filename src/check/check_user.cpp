// The user who runs the check.

#include "check_user.h"

#include <pwd.h>
#include <unistd.h>

const char *userName()
{
    const passwd *user = getpwuid(geteuid());
    return user != nullptr ? user->pw_name : "this user";
}

const char *sudo()
{
    return geteuid() == 0 ? "" : "sudo ";
}
