// What the program tells the service manager, and what it learns from it.
// Outside a service (no $NOTIFY_SOCKET, no $JOURNAL_STREAM) all of it is
// silent and changes nothing.
#ifndef TEMPSERIAL_SERVICE_MANAGER_H
#define TEMPSERIAL_SERVICE_MANAGER_H

#include <cstddef>

// Room for a status line: a reading's failure and the words around it.
constexpr size_t kStatusSize = 400;

// Whether fd is a stream into the journal, as $JOURNAL_STREAM names it
// ("device:inode").
bool isJournalStream(int fd);

// Sends state lines ("READY=1", "STATUS=...", "WATCHDOG=1") to the socket
// $NOTIFY_SOCKET names, a path or an abstract name ('@'). A service manager
// that does not take them is no reason to stop sampling: nothing is reported.
void notifyServiceManager(const char *state);

// Whether the service manager wants "WATCHDOG=1" from this process, and how
// often: at least every half of $WATCHDOG_USEC, as sd_watchdog_enabled(3)
// asks. Read once, at start.
void setUpWatchdog();

// Sends "STATUS=status", with "WATCHDOG=1" where the watchdog is on, which
// then counts as fed.
void reportStatus(const char *status);

// Feeds the watchdog where it is due. Returns the milliseconds until it is
// due next, for a wait to wake by, or -1 without a watchdog.
int feedWatchdogIfDue();

#endif
