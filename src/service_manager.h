// What the program tells the service manager, and what it learns from it.
// Outside a service (no $NOTIFY_SOCKET, no $JOURNAL_STREAM) all of it is
// silent and changes nothing.
#ifndef TEMPSERIAL_SERVICE_MANAGER_H
#define TEMPSERIAL_SERVICE_MANAGER_H

// Whether fd is a stream into the journal, as $JOURNAL_STREAM names it
// ("device:inode").
bool isJournalStream(int fd);

// Sends state lines ("READY=1", "STATUS=...", "WATCHDOG=1") to the socket
// $NOTIFY_SOCKET names, a path or an abstract name ('@'). A service manager
// that does not take them is no reason to stop sampling: nothing is reported.
void notifyServiceManager(const char *state);

// Whether the service manager wants "WATCHDOG=1" from this process.
bool watchdogExpected();

#endif
