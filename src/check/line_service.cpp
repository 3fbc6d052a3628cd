// The line's service, asked of systemd (systemctl show: as root on
// systemd's own socket, without the system bus), of its process (/proc) and
// of the journal (journalctl -o export).

#include "line_service.h"

#include "check_user.h"
#include "journal_export.h"
#include "owned_descriptor.h"
#include "shown_text.h"
#include "stop_signals.h"
#include "system_kind.h"
#include "system_tool.h"
#include "unit_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What is asked of systemd, for each candidate.
constexpr const char *kProperties =
    "Id,Names,LoadState,ActiveState,SubState,UnitFileState,NeedDaemonReload,MainPID,StatusText,"
    "Result,ExecMainCode,ExecMainStatus,InvocationID,ExecMainStartTimestampMonotonic,"
    "EnvironmentFiles,DropInPaths,FragmentPath";

// How many of the last run's journal lines are looked through for its words.
constexpr const char *kJournalLines = "200";

std::string join(const std::vector<std::string> &words, const char *between)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : between) + word;
    return text;
}

// Outside text as it may be shown: see shown_text.h.
std::string shownString(const std::string &text)
{
    std::vector<char> shownText(shownSize(text.size()));
    showText(text.data(), text.size(), shownText.data(), shownText.size());
    return shownText.data();
}

// The instance of a name under /dev, escaped as systemd-escape --path does.
std::string instanceOf(const char *device)
{
    const char *path = strncmp(device, "/dev/", 5) == 0 ? device + 5 : device;
    // An escaped byte takes four characters at most.
    std::vector<char> escaped(4 * strlen(path) + 1);
    escapeInstance(path, escaped.data(), escaped.size());
    return std::string("tempserial@") + escaped.data() + ".service";
}

std::vector<std::string> namesOf(const UnitProperties &p)
{
    std::vector<std::string> names = splitPathList(p.value("Names"));
    const std::string id = p.value("Id");
    if (!id.empty() && std::find(names.begin(), names.end(), id) == names.end())
        names.insert(names.begin(), id);
    return names;
}

long numberOf(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' ? static_cast<long>(value) : 0;
}

ServiceState stateOf(const UnitProperties &p)
{
    const std::string load = p.value("LoadState");
    const std::string active = p.value("ActiveState");
    const std::string file = p.value("UnitFileState");
    if (load == "masked" || file == "masked" || file == "masked-runtime")
        return ServiceState::masked;
    if (load == "bad-setting" || load == "error")
        return ServiceState::cannotLoad;
    if (load != "loaded")
        return ServiceState::notFound;
    if (p.value("SubState").rfind("auto-restart", 0) == 0)
        return ServiceState::restarting;
    if (active == "active" || active == "activating" || active == "reloading" ||
        active == "deactivating")
        return ServiceState::running;
    return ServiceState::stopped;
}

// The words of a running process, from the kernel's copy of its command
// line; the first is the program.
bool readCommandLineOf(long pid, std::vector<std::string> *words, std::string *why)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    const OwnedDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char chunk[4096];
    for (ssize_t n; fd.valid() &&
                    ((n = read(fd.get(), chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR));) {
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    }
    if (!fd.valid() || text.empty()) {
        *why = path + " cannot be read: " + (fd.valid() ? "it is empty" : strerror(errno));
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        words->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// The wall-clock time the service's process started, from systemd's
// monotonic stamp, for comparing with the files' times.
timespec startedAt(const UnitProperties &p)
{
    const long long startUs = numberOf(p.value("ExecMainStartTimestampMonotonic"));
    timespec now{};
    timespec monotonic{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const long long nowUs = monotonic.tv_sec * 1000000LL + monotonic.tv_nsec / 1000;
    const long long realUs = now.tv_sec * 1000000LL + now.tv_nsec / 1000 - (nowUs - startUs);
    return timespec{static_cast<time_t>(realUs / 1000000),
                    static_cast<long>(realUs % 1000000) * 1000};
}

// The service's unit file, drop-ins and environment files changed after its
// process started: what it runs with is not what they say now.
std::vector<std::string> filesNewerThanStart(const UnitProperties &p)
{
    std::vector<std::string> files = splitPathList(p.value("DropInPaths"));
    files.insert(files.begin(), p.value("FragmentPath"));
    const std::vector<std::string> environment = p.values("EnvironmentFiles");
    std::transform(environment.begin(), environment.end(), std::back_inserter(files),
                   environmentFilePath);
    const timespec start = startedAt(p);
    std::vector<std::string> newer;
    for (const std::string &file : files) {
        struct stat st {};
        if (file.empty() || stat(file.c_str(), &st) != 0)
            continue;
        // The inode's change time, which no tool sets: a package's files
        // keep their build's modification time, which on a board without a
        // clock of its own may lie ahead of a start that came after them.
        if (st.st_ctim.tv_sec > start.tv_sec ||
            (st.st_ctim.tv_sec == start.tv_sec && st.st_ctim.tv_nsec > start.tv_nsec))
            newer.push_back(file);
    }
    return newer;
}

[[noreturn]] void stopOn(const ToolRun &run)
{
    fflush(stdout);
    endBySignal(run.result.signal);
}

ToolRun ask(const char *tool, const std::vector<std::string> &args)
{
    ToolRun run = runSystemTool(tool, args);
    if (run.result.end == ChildEnd::stopped)
        stopOn(run);
    return run;
}

// How a process ended, from systemd's words for it: ExecMainCode= (1, 2,
// 3) and ExecMainStatus=, or a journal entry's EXIT_CODE= and EXIT_STATUS=.
std::string howItEnded(const std::string &code, const std::string &status)
{
    if (code == "1" || code == "exited")
        return "exited with status " + status;
    if (code == "2" || code == "killed")
        return "was ended by signal " + status;
    if (code == "3" || code == "dumped")
        return "dumped core on signal " + status;
    return "";
}

// Whether this user may read the system's journal, not only its own.
bool mayReadJournal()
{
    if (geteuid() == 0)
        return true;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    groups.push_back(getegid());
    for (const char *name : {"adm", "systemd-journal", "wheel"}) {
        const group *g = getgrnam(name);
        if (g != nullptr && std::find(groups.begin(), groups.end(), g->gr_gid) != groups.end())
            return true;
    }
    return false;
}

// The last run's lines from the journal: systemd's own about it (they carry
// INVOCATION_ID=) and the service's (_SYSTEMD_INVOCATION_ID=). Where
// systemd no longer keeps the run (dropped after a clean stop), its
// invocation is the journal's last of the unit.
// The invocation of the unit's last journal entry, for a run systemd no
// longer keeps. Returns false where the journal cannot be read.
bool lastInvocation(const std::string &unit, LastRun *run)
{
    const ToolRun last =
        ask("journalctl", {"--no-pager", "-q", "-o", "export", "-n", "1", "-u", unit});
    if (!succeeded(last)) {
        run->journalUntold = whyFailed("journalctl", last);
        return false;
    }
    const std::vector<JournalEntry> entries = parseJournalExport(last.output);
    if (!entries.empty())
        run->invocation = entries.back().has("INVOCATION_ID")
                              ? entries.back().field("INVOCATION_ID")
                              : entries.back().field("_SYSTEMD_INVOCATION_ID");
    // A dropped unit's Result=success says nothing of its last run.
    run->fromJournal = !run->invocation.empty();
    run->result.clear();
    run->ended.clear();
    return true;
}

// The run's lines: the service's own last two (a usage error's line comes
// before the usage), systemd's last, and where the unit is gone systemd's
// own fields of how the run ended.
void readRunLines(const std::string &exported, LastRun *run)
{
    std::vector<std::string> said;
    for (const JournalEntry &e : parseJournalExport(exported)) {
        if (e.field("_SYSTEMD_INVOCATION_ID") == run->invocation) {
            said.push_back(e.field("MESSAGE"));
            continue;
        }
        if (e.field("INVOCATION_ID") != run->invocation)
            continue;
        run->systemdSaid = e.field("MESSAGE");
        if (run->fromJournal && e.has("UNIT_RESULT"))
            run->result = e.field("UNIT_RESULT");
        if (run->fromJournal && e.has("EXIT_CODE"))
            run->ended = howItEnded(e.field("EXIT_CODE"), e.field("EXIT_STATUS"));
    }
    if (said.size() > 2)
        said.erase(said.begin(), said.end() - 2);
    run->serviceSaid = join(said, " / ");
}

void readLastRun(const std::string &unit, LastRun *run)
{
    if (!mayReadJournal()) {
        run->journalUntold = "only root and the groups adm and systemd-journal may read the "
                             "system's journal";
        return;
    }
    if (run->invocation.empty() && (!lastInvocation(unit, run) || run->invocation.empty()))
        return;
    const ToolRun lines =
        ask("journalctl",
            {"--no-pager", "-q", "-o", "export", "-n", kJournalLines,
             "_SYSTEMD_INVOCATION_ID=" + run->invocation, "+", "INVOCATION_ID=" + run->invocation});
    if (!succeeded(lines)) {
        run->journalUntold = whyFailed("journalctl", lines);
        return;
    }
    readRunLines(lines.output, run);
}

} // namespace

std::vector<std::string> serviceCandidates(const std::vector<std::string> &holderUnits,
                                           const Line &line, const char *builtInDevice)
{
    std::vector<std::string> units;
    const auto add = [&units](const std::string &unit) {
        if (std::find(units.begin(), units.end(), unit) == units.end())
            units.push_back(unit);
    };
    for (const std::string &unit : holderUnits) {
        if (unit == "tempserial.service" || unit.rfind("tempserial@", 0) == 0)
            add(unit);
    }
    // A name outside /dev (a link of the user's) names no instance.
    if (strncmp(line.device, "/dev/", 5) == 0)
        add(instanceOf(line.device));
    add(instanceOf(line.present ? line.resolved : line.device));
    char builtIn[PATH_MAX];
    const char *node = line.present ? line.resolved : line.device;
    if (realpath(builtInDevice, builtIn) != nullptr && strcmp(builtIn, node) == 0)
        add("tempserial.service");
    return units;
}

int chooseService(const std::vector<UnitProperties> &shown,
                  const std::vector<std::string> &holderUnits)
{
    const auto first = [&shown](auto fits) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (fits(shown[i]))
                return static_cast<int>(i);
        }
        return -1;
    };
    const auto holds = [&holderUnits](const UnitProperties &p) {
        const std::vector<std::string> names = namesOf(p);
        return std::any_of(holderUnits.begin(), holderUnits.end(), [&names](const std::string &u) {
            return std::find(names.begin(), names.end(), u) != names.end();
        });
    };
    const auto in = [](ServiceState state) {
        return [state](const UnitProperties &p) { return stateOf(p) == state; };
    };
    const auto enabled = [](const UnitProperties &p) {
        return stateOf(p) != ServiceState::notFound &&
               p.value("UnitFileState").rfind("enabled", 0) == 0;
    };
    const auto known = [](const UnitProperties &p) { return stateOf(p) != ServiceState::notFound; };
    const int inOrder[] = {first(holds),
                           first(in(ServiceState::running)),
                           first(in(ServiceState::restarting)),
                           first(in(ServiceState::masked)),
                           first(in(ServiceState::cannotLoad)),
                           first(enabled),
                           first(known)};
    const int *chosen =
        std::find_if(std::begin(inOrder), std::end(inOrder), [](int index) { return index >= 0; });
    return chosen != std::end(inOrder) ? *chosen : -1;
}

LineService serviceFromProperties(const std::string &unit, const UnitProperties &shown)
{
    LineService s{};
    s.unit = unit;
    s.id = shown.value("Id");
    s.names = namesOf(shown);
    s.state = stateOf(shown);
    s.loadState = shown.value("LoadState");
    s.fileState = shown.value("UnitFileState");
    s.needsReload = shown.value("NeedDaemonReload") == "yes";
    s.mainPid = numberOf(shown.value("MainPID"));
    s.statusText = shown.value("StatusText");
    s.lastRun.result = shown.value("Result");
    s.lastRun.ended = howItEnded(shown.value("ExecMainCode"), shown.value("ExecMainStatus"));
    s.lastRun.invocation = shown.value("InvocationID");
    return s;
}

LineService findLineService(const std::vector<std::string> &holderUnits, const Line &line,
                            const char *builtInDevice)
{
    const std::vector<std::string> units = serviceCandidates(holderUnits, line, builtInDevice);
    LineService none{};
    none.unit = units.front();
    none.state = ServiceState::notFound;
    if (!systemdRuns()) {
        none.cannotTell = "systemd is not this system's service manager";
        return none;
    }
    std::vector<std::string> args = {"show", "--no-pager",
                                     std::string("--property=") + kProperties};
    args.insert(args.end(), units.begin(), units.end());
    const ToolRun run = ask("systemctl", args);
    const std::vector<UnitProperties> answers = parseUnitProperties(run.output);
    if (!succeeded(run) || answers.size() != units.size()) {
        none.cannotTell = succeeded(run)
                              ? "systemctl show answered for " + std::to_string(answers.size()) +
                                    " of " + std::to_string(units.size()) + " units"
                              : whyFailed("systemctl", run);
        // Root reaches systemd on its own socket, without the system bus.
        if (geteuid() != 0)
            none.cannotTell += "; root asks systemd without the system bus";
        return none;
    }
    const int chosen = chooseService(answers, holderUnits);
    if (chosen < 0)
        return none;
    const UnitProperties &p = answers[static_cast<size_t>(chosen)];
    LineService s = serviceFromProperties(units[static_cast<size_t>(chosen)], p);
    if (s.state == ServiceState::running) {
        std::vector<std::string> words;
        if (s.mainPid <= 0)
            s.wordsUntold = "systemd names no main process of it";
        else if (readCommandLineOf(s.mainPid, &words, &s.wordsUntold))
            s.words = words;
        s.newerFiles = filesNewerThanStart(p);
    } else if (s.state == ServiceState::restarting || s.state == ServiceState::stopped) {
        readLastRun(s.id.empty() ? s.unit : s.id, &s.lastRun);
    }
    return s;
}

std::string shownUnit(const std::string &unit)
{
    constexpr const char *kUnitNameCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_.\\@";
    if (unit.find_first_not_of(kUnitNameCharacters) != std::string::npos)
        return shownString(unit);
    return unit.find('\\') != std::string::npos ? "'" + unit + "'" : unit;
}

bool isServiceName(const LineService &service, const std::string &unit)
{
    return unit == service.unit ||
           std::find(service.names.begin(), service.names.end(), unit) != service.names.end();
}

namespace {

std::string sudoText()
{
    return sudo();
}

// How the last run ended and its last words, as systemd and the journal have them.
std::string lastRunText(const LineService &s)
{
    const LastRun &run = s.lastRun;
    std::string end;
    if (!run.result.empty() && run.result != "success")
        end = " failed (" + run.result + (run.ended.empty() ? "" : ": its process " + run.ended) +
              ")";
    else if (!run.ended.empty())
        end = ": its process " + run.ended;
    if (!run.journalUntold.empty())
        return (end.empty() ? "" : "its last run" + end + "; ") +
               "its last words cannot be told: " + run.journalUntold;
    if (run.invocation.empty())
        return "the journal has no run of it";
    std::string text = run.fromJournal ? "its last run, as the journal has it" : "its last run";
    text += end.empty() ? ":" : (run.fromJournal && end[0] == ' ' ? "," : "") + end + ";";
    if (!run.systemdSaid.empty())
        text += " systemd's last word of it: \"" + shownString(run.systemdSaid) + "\";";
    return text + " its own last words: " +
           (run.serviceSaid.empty() ? "none" : "\"" + shownString(run.serviceSaid) + "\"");
}

std::string enabledText(const LineService &s)
{
    if (s.fileState.rfind("enabled", 0) == 0)
        return "enabled";
    if (s.fileState == "disabled")
        return "not enabled";
    return s.fileState.empty() ? "" : "its unit file " + s.fileState;
}

std::string nameText(const LineService &s)
{
    return shownUnit(s.unit) +
           (!s.id.empty() && s.id != s.unit ? " (" + shownUnit(s.id) + ")" : "");
}

} // namespace

namespace {

// A running service: its process, its words, its own status, and its files
// changed since it started (not fine: what it runs with is not what they say).
std::string runningText(const LineService &s, bool *fine)
{
    const std::string enabled = enabledText(s);
    std::string text = " runs" +
                       (s.mainPid > 0 ? " (pid " + std::to_string(s.mainPid) : std::string(" (")) +
                       (enabled.empty() ? "" : (s.mainPid > 0 ? ", " : "") + enabled) + ")";
    if (!s.wordsUntold.empty())
        text += "; its words cannot be told: " + shownString(s.wordsUntold);
    else
        text += " with \"" + shownString(join(s.words, " ")) + "\"";
    if (!s.statusText.empty())
        text += "; its own status: \"" + shownString(s.statusText) + "\"";
    if (s.needsReload)
        text += "; its unit's files changed since systemd loaded them: " + sudoText() +
                "systemctl daemon-reload";
    if (!s.newerFiles.empty()) {
        text += "; " + shownString(join(s.newerFiles, ", ")) +
                " changed since it started: " + (s.needsReload ? "then " : "") + sudoText() +
                "systemctl restart " + shownUnit(s.unit) + " takes the change";
        *fine = false;
    }
    return text;
}

} // namespace

void checkService(Report *report, const LineService &s)
{
    if (!s.cannotTell.empty() || s.state == ServiceState::notFound)
        return;
    const std::string unit = shownUnit(s.unit);
    const std::string enabled = enabledText(s);
    const std::string reload = s.needsReload ? "; its unit's files changed since systemd loaded "
                                               "them: " +
                                                   sudoText() + "systemctl daemon-reload"
                                             : "";
    std::string text = nameText(s);
    bool fine = !s.needsReload;
    if (s.state == ServiceState::masked) {
        text += " is masked, so it never starts: " + sudoText() + "systemctl unmask " +
                (s.fileState == "masked-runtime" ? "--runtime " : "") + unit;
        fine = false;
    } else if (s.state == ServiceState::cannotLoad) {
        text += " cannot be started: systemd cannot load its unit (" + s.loadState +
                "): systemctl status " + unit + " says why";
        fine = false;
    } else if (s.state == ServiceState::running) {
        text += runningText(s, &fine);
    } else if (s.state == ServiceState::restarting) {
        text +=
            " is restarting: " + lastRunText(s) + reload + ": journalctl -u " + unit + " says more";
        fine = false;
    } else {
        fine = fine && (s.lastRun.result.empty() || s.lastRun.result == "success");
        text += " is not running" + (enabled.empty() ? "" : " (" + enabled + ")") + "; " +
                lastRunText(s) + reload;
    }
    say(report, fine, "service", "%s", text.c_str());
}
