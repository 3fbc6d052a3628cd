// The line's own tempserial service as systemd and its process show it:
// asked of systemd with systemctl show, its words read from its process,
// its last run from the journal. Nothing here works out what systemd would
// do: what is told is what is.
#ifndef TEMPSERIAL_CHECK_LINE_SERVICE_H
#define TEMPSERIAL_CHECK_LINE_SERVICE_H

#include "check_report.h"
#include "checked_line.h"
#include "unit_properties.h"

#include <string>
#include <vector>

// How the service's last run ended, from systemd and from the journal.
struct LastRun {
    std::string result;        // how the run ended, systemd's word for it ("exit-code")
    std::string ended;         // how its process ended ("exited with status 2"), or ""
    std::string invocation;    // the run's invocation, from systemd or the journal
    bool fromJournal;          // systemd keeps no run: all of it is the journal's
    std::string systemdSaid;   // systemd's last line of the run
    std::string serviceSaid;   // the service's own last lines, " / " between them
    std::string journalUntold; // why the journal could not be read, "" where it was
};

enum class ServiceState { notFound, cannotLoad, masked, running, restarting, stopped };

struct LineService {
    std::string unit;               // the name the line's service was found by
    std::string cannotTell;         // why nothing of it can be told; "" where it can
    std::string id;                 // systemd's own name of it (an alias's target)
    std::vector<std::string> names; // every name systemd knows it by
    ServiceState state;
    std::string loadState;          // with cannotLoad: systemd's word ("bad-setting")
    std::string fileState;          // UnitFileState=: "enabled", "disabled", "masked-runtime", ...
    bool needsReload;               // its files changed since systemd loaded them
    long mainPid;                   // running: its process
    std::string statusText;         // running: its own status line
    std::vector<std::string> words; // running: what its process was given, after the program
    std::string wordsUntold;        // running: why its words cannot be told
    std::vector<std::string> newerFiles; // its files changed since it started
    LastRun lastRun;                     // restarting, stopped: how the last run ended
};

// Where a unit's properties are read from: the line's candidates' names,
// in the order they are tried.
std::vector<std::string> serviceCandidates(const std::vector<std::string> &holderUnits,
                                           const Line &line, const char *builtInDevice);

// Which of the candidates systemd showed (in their order) is the line's:
// the one whose names hold one of the line's holders' units, else the
// first that runs or is restarting, failed, masked, cannot be loaded, is
// enabled, is loaded. Returns its index, or -1 where systemd has none. Pure.
int chooseService(const std::vector<UnitProperties> &shown,
                  const std::vector<std::string> &holderUnits);

// The facts of a unit systemd showed: state, process, last run so far as
// systemd keeps it. Pure.
LineService serviceFromProperties(const std::string &unit, const UnitProperties &shown);

// The line's service: candidates asked of systemd, the chosen one's
// process and files looked at, its last run read from the journal. A stop
// signal ends the check by it.
LineService findLineService(const std::vector<std::string> &holderUnits, const Line &line,
                            const char *builtInDevice);

// A unit's name as advice shows it: quoted for the shell where it holds a
// backslash (an escaped instance), shown_text's escapes where it holds
// anything a unit's name may not.
std::string shownUnit(const std::string &unit);

// Whether unit is one of the service's names (its own, or one it is asked by).
bool isServiceName(const LineService &service, const std::string &unit);

// The service's line of the report ("service"), where something of it can
// be told.
void checkService(Report *report, const LineService &service);

#endif
