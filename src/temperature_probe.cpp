// Temperature probe: the firmware tool found on the search path and run into
// the scratch file, its words kept for a failure's cause; or the kernel's
// thermal zone.

#include "temperature_probe.h"

#include "child_process.h"
#include "shown_text.h"
#include "thermal_zone.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kTool = "vcgencmd";
constexpr const char *kScratchFile = "data.txt";

// How the command reads to a user, though no shell runs it.
void describeCommand(const char *request, char *command, size_t commandLen)
{
    snprintf(command, commandLen, "%s %s > %s", kTool, request, kScratchFile);
}

// --- The scratch file ---

// The tool's standard output, and the one open of data.txt by name: never
// through a symbolic link, never waiting on a FIFO, only a regular file. The
// answer is read back through it. Returns the descriptor, or -1 with the
// cause.
int openScratchFile(int folder, ProbeNotes *notes)
{
    const int fd = openat(folder, kScratchFile,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st {};
    const ProbeFailure kind = ProbeFailure::scratchFile;
    if (fd < 0 && errno == ELOOP && fstatat(folder, kScratchFile, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        failWith(notes, kind, "%s is %s, not a regular file", kScratchFile, kindOfFile(st.st_mode));
        return -1;
    }
    if (fd < 0 && errno == EISDIR) {
        failWith(notes, kind, "%s is a directory, not a regular file", kScratchFile);
        return -1;
    }
    if (fd < 0) {
        failWith(notes, kind, "cannot open %s: %s", kScratchFile, strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failWith(notes, kind, "%s is %s, not a regular file", kScratchFile, kindOfFile(st.st_mode));
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, 0) != 0) {
        failWith(notes, kind, "cannot write %s: %s", kScratchFile, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The tool wrote its answer from the start of the file, over what an
// earlier reading left there; the file ends where the answer does, as after
// the shell's '>'. Cut there, not emptied before: a file emptied and then
// written has ext4 force it to disk at its close, at every reading.
int cutAfterAnswer(int fd)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd, end) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return 0;
}

// What the tool said, for a failure's cause: its answer's first line, as
// much of it as fits a console line, shown safely.
void appendToolWords(int fd, ProbeNotes *notes)
{
    constexpr size_t kShown = 80;
    char said[kShown + 1];
    const ssize_t n = pread(fd, said, sizeof said, 0);
    if (n <= 0 || said[0] == '\n')
        return;
    const auto *newline = static_cast<const char *>(memchr(said, '\n', static_cast<size_t>(n)));
    const size_t line =
        newline != nullptr ? static_cast<size_t>(newline - said) : static_cast<size_t>(n);
    char words[shownSize(kShown)];
    showText(said, line < kShown ? line : kShown, words, sizeof words);
    addToCause(&notes->failure, "; %s said \"%s%s\"", kTool, words, line > kShown ? "..." : "");
}

// --- The tool ---

// Whether the tool's words, on either stream, say it could not reach the
// firmware ("Can't open device file: /dev/vcio", "VCHI initialization
// failed", "failed to open vchiq instance"); or, where they say nothing of
// it, whether the firmware's device is there and this user may not use it.
bool firmwareOutOfReach(int answer, const char *errors)
{
    char said[512];
    const ssize_t n = pread(answer, said, sizeof said - 1, 0);
    said[n > 0 ? n : 0] = '\0';
    for (const char *words : {static_cast<const char *>(said), errors})
        if (strstr(words, "/dev/vc") != nullptr || strstr(words, "VCHI") != nullptr ||
            strstr(words, "vchiq") != nullptr)
            return true;
    for (const char *device : kFirmwareDevices)
        if (access(device, F_OK) == 0 && faccessat(AT_FDCWD, device, R_OK | W_OK, AT_EACCESS) != 0)
            return true;
    return false;
}

// A non-zero status is the only sign that data.txt does not hold an answer:
// what the tool wrote then is an error text.
ProbeFailure explainEnd(const ChildResult &r, const char *command, int answer, ProbeNotes *notes)
{
    if (r.end == ChildEnd::stopped) {
        notes->kind = ProbeFailure::stopped;
        notes->stopSignal = r.signal;
        setCause(&notes->failure, "stopped by signal %d", r.signal);
        return notes->kind;
    }
    if (r.end == ChildEnd::timedOut) {
        failWith(notes, ProbeFailure::timedOut, "\"%s\" took longer than %d ms and was stopped",
                 command, kCommandLimitMs);
        return notes->kind;
    }
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
        return ProbeFailure::none;
    const ProbeFailure kind = firmwareOutOfReach(answer, notes->toolErrors)
                                  ? ProbeFailure::noFirmwareAccess
                                  : ProbeFailure::exited;
    if (WIFEXITED(r.status))
        failWith(notes, kind, "\"%s\" exited with status %d", command, WEXITSTATUS(r.status));
    else if (WIFSIGNALED(r.status))
        failWith(notes, kind, "\"%s\" was stopped by signal %d", command, WTERMSIG(r.status));
    else
        failWith(notes, kind, "\"%s\" failed", command);
    return kind;
}

// Runs each executable regular file named vcgencmd in PATH's entries, all
// absolute (keepAbsoluteSearchPath), until one starts: as a shell does, an
// entry whose tool cannot be run (its interpreter missing, say) passes the
// search on to the next. Its standard output goes into answer.
ProbeFailure runTool(const char *request, int answer, ProbeNotes *notes)
{
    reapLeftChildren();
    char command[64];
    describeCommand(request, command, sizeof command);
    const char *entries = getenv("PATH");
    Cause firstFailure{};
    for (const char *entry = entries; entry != nullptr && *entry != '\0';) {
        const char *end = strchrnul(entry, ':');
        char path[PATH_MAX];
        struct stat st {};
        const bool candidate = snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(end - entry),
                                        entry, kTool) < static_cast<int>(sizeof path) &&
                               stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
                               access(path, X_OK) == 0;
        entry = *end == ':' ? end + 1 : end;
        if (!candidate)
            continue;
        // posix_spawn takes the words as char *, and writes none of them.
        char *const argv[] = {const_cast<char *>(kTool), const_cast<char *>(request), nullptr};
        const ChildResult r = runChild(path, argv, answer, kCommandLimitMs, notes->toolErrors,
                                       sizeof notes->toolErrors);
        if (r.end != ChildEnd::cannotStart)
            return explainEnd(r, command, answer, notes);
        if (firstFailure.text[0] == '\0')
            setCause(&firstFailure, "cannot run %.200s: %s", shown(path).text, strerror(r.error));
    }
    if (firstFailure.text[0] != '\0') {
        failWith(notes, ProbeFailure::cannotRun, "%s", firstFailure.text);
        return notes->kind;
    }
    failWith(notes, ProbeFailure::notOnPath, "%s was not found in PATH (%.160s)", kTool,
             shown(entries != nullptr ? entries : "").text);
    return notes->kind;
}

void clearNotes(ProbeNotes *notes)
{
    notes->kind = ProbeFailure::none;
    notes->stopSignal = 0;
    notes->failure.text[0] = '\0';
    notes->toolErrors[0] = '\0';
}

// The tool run into the scratch file, the file cut after its answer.
// Returns the open scratch file at the answer's start, or -1 with the
// failure in notes.
int askIntoScratchFile(int folder, const char *request, ProbeNotes *notes)
{
    clearNotes(notes);
    const int scratch = openScratchFile(folder, notes);
    if (scratch < 0)
        return -1;
    const ProbeFailure ran = runTool(request, scratch, notes);
    const int cut = cutAfterAnswer(scratch);
    if (ran != ProbeFailure::none && ran != ProbeFailure::stopped)
        appendToolWords(scratch, notes);
    if (ran == ProbeFailure::none && cut != 0)
        failWith(notes, ProbeFailure::scratchFile, "cannot read %s: %s", kScratchFile,
                 strerror(errno));
    if (notes->kind != ProbeFailure::none) {
        close(scratch);
        return -1;
    }
    return scratch;
}

} // namespace

void keepAbsoluteSearchPath()
{
    // A relative entry ("", ".", "bin") names a folder of the working
    // directory, where whoever may write there could leave a vcgencmd of
    // their own.
    const char *path = getenv("PATH");
    char kept[4096] = "";
    size_t used = 0;
    for (const char *entry = path; entry != nullptr && *entry != '\0';) {
        const char *end = strchrnul(entry, ':');
        const size_t length = static_cast<size_t>(end - entry);
        if (length > 0 && entry[0] == '/' && used + length + 2 <= sizeof kept) {
            if (used > 0)
                kept[used++] = ':';
            memcpy(kept + used, entry, length);
            used += length;
            kept[used] = '\0';
        }
        entry = *end == ':' ? end + 1 : end;
    }
    if (used == 0)
        confstr(_CS_PATH, kept, sizeof kept);
    setenv("PATH", kept, 1);
}

ProbeFailure readTemperature(const ProbeSource &source, TemperatureReading *reading,
                             ProbeNotes *notes)
{
    clearNotes(notes);
    if (source.thermalZone != nullptr)
        return readThermalZone(source.thermalZone, reading, notes);
    const int scratch = askIntoScratchFile(source.scratchFolder, "measure_temp", notes);
    if (scratch < 0)
        return notes->kind;
    FILE *answer = fdopen(scratch, "r");
    if (answer == nullptr) {
        failWith(notes, ProbeFailure::scratchFile, "cannot read %s: %s", kScratchFile,
                 strerror(errno));
        close(scratch);
        return notes->kind;
    }
    Cause fault{};
    if (!parseTemperature(answer, reading, &fault)) {
        failWith(notes, ProbeFailure::badAnswer, "%s", fault.text);
        appendToolWords(fileno(answer), notes);
    }
    fclose(answer);
    return notes->kind;
}

ProbeFailure askFirmware(int scratchFolder, const char *request, char *answer, size_t answerLen,
                         ProbeNotes *notes)
{
    answer[0] = '\0';
    const int scratch = askIntoScratchFile(scratchFolder, request, notes);
    if (scratch < 0)
        return notes->kind;
    const ssize_t n = pread(scratch, answer, answerLen - 1, 0);
    answer[n > 0 ? n : 0] = '\0';
    close(scratch);
    return ProbeFailure::none;
}

void removeScratchFile(int scratchFolder)
{
    unlinkat(scratchFolder, kScratchFile, 0);
}
