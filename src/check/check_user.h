// The user who runs the check, as advice names it.
#ifndef TEMPSERIAL_CHECK_CHECK_USER_H
#define TEMPSERIAL_CHECK_CHECK_USER_H

// The user who runs the check, by name.
const char *userName();

// What goes before a command that needs root, in advice: "sudo " for
// anyone else, nothing for root (Debian's own images have no sudo, and log
// in as root).
const char *sudo();

#endif
