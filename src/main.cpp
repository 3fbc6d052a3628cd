// tempserial: reads the processor temperature about every five seconds,
// prints it, and sends it as a three-byte frame on the serial line.
//
//   tempserial [--thermal[=FILE]] [--check] [DEVICE]

#include "board_check.h"
#include "command_line.h"
#include "console.h"
#include "line_sharing.h"
#include "schedule.h"
#include "serial_report.h"
#include "service_manager.h"
#include "standard_streams.h"
#include "stop_signals.h"
#include "temperature_probe.h"
#include "usage_messages.h"

#include <wiringPi.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// Where readings come from, set once from the command line; the scratch
// file is kept in the working directory.
ProbeSource source{nullptr, AT_FDCWD};

// How a pass of the schedule, or a reading within it, ended.
struct PassEnd {
    enum { goOn, stopped, outputFailed } how;
    int signal; // with stopped
};

// A reading, printed and sent. Leaves the service status for it. Returns
// goOn, or stopped where a stop signal came meanwhile.
// Its console lines are a promise to users and their scripts, quoted in the
// README and the manual page: keep them byte for byte.
PassEnd takeReading(SerialLink *link, char (&status)[kStatusSize])
{
    TemperatureReading reading{};
    ProbeNotes notes{};
    const ProbeFailure failure = readTemperature(source, &reading, &notes);
    if (failure == ProbeFailure::stopped)
        return PassEnd{PassEnd::stopped, notes.stopSignal};
    consoleLinesOf(true, notes.toolErrors);
    if (failure != ProbeFailure::none) {
        static_assert(sizeof status > kCauseSize + 32, "the failure fits the status");
        snprintf(status, sizeof status, "Unable to read temperature: %s", notes.failure.text);
        consoleLine(true, status);
        return PassEnd{PassEnd::goOn, 0};
    }
    char value[kReadingTextSize];
    showReading(reading, value);
    char line[64];
    snprintf(line, sizeof line, "CORE TEMPERATURE: %s", value);
    consoleLine(false, line);
    Cause unsent{};
    const SendResult sent = sendOrReopen(link, reading, value, &unsent);
    constexpr const char kNotSent[] = ", not sent: ";
    static_assert(sizeof status >= sizeof line + sizeof kNotSent + kCauseSize,
                  "the line and why it is not sent fit the status");
    snprintf(status, sizeof status, "%s%s%s", line, sent.outcome != Sent::yes ? kNotSent : "",
             sent.outcome != Sent::yes ? unsent.text : "");
    return sent.signal != 0 ? PassEnd{PassEnd::stopped, sent.signal} : PassEnd{PassEnd::goOn, 0};
}

// Whether the line is shared (the kernel's console, another's lock), looked
// at with the first reading and every few after: said once on the console,
// and in the service status while it lasts, as are settings another program
// changed, which each frame looks at.
struct SharingWatch {
    Sharing last;
    bool shared;
    int passes;
};

// Looked at before the reading, so that the status follows its frame at once.
void lookAtSharing(const SerialLink &link, SharingWatch *watch)
{
    if (link.fd >= 0 && watch->passes % kSharingLookEvery == 0)
        watch->shared = sayWhetherShared(link.fd, link.device, &watch->last);
    ++watch->passes;
}

// One pass of the schedule: the wait for the due time, the line's sharing
// now and then, a reading, the service status, the sleep.
PassEnd samplingPass(SerialLink *link, SharingWatch *sharing, uint32_t *due)
{
    if (consoleOutputError() != 0)
        return PassEnd{PassEnd::outputFailed, 0};
    const Wake waited = waitUntilPast(*due);
    if (waited.why == Woken::stopped)
        return PassEnd{PassEnd::stopped, waited.signal};
    lookAtSharing(*link, sharing);
    char status[kStatusSize];
    const PassEnd taken = takeReading(link, status);
    if (taken.how == PassEnd::stopped)
        return taken;
    if (sharing->shared || settingsChangedLately(*link)) {
        const size_t used = strlen(status);
        snprintf(status + used, sizeof status - used, " (the line is shared: see the journal)");
    }
    reportStatus(status);
    *due = nextDueTime(*due, millis());
    const Wake wake = waitForStop(kSleepMs);
    return wake.why == Woken::stopped ? PassEnd{PassEnd::stopped, wake.signal}
                                      : PassEnd{PassEnd::goOn, 0};
}

// The serial line first: with nobody to report to there is no point in
// setting up anything else. Then the hardware library. Says on the console
// how each went (lines the README and the manual page quote: keep them byte
// for byte); returns false where one failed.
bool startUp(const char *device, SerialLink *link)
{
    Cause why{};
    if (!openSerialLink(link, device, &why)) {
        fprintf(stderr, "Unable to open serial device: %s\n", why.text);
        return false;
    }
    consoleLine(false, "Successfully opened serial port");
    if (wiringPiSetup() == -1) {
        printf("Unable to start wiringPi: %s\n", strerror(errno));
        return false;
    }
    consoleLine(false, "Successfully opened wiringPi");
    notifyServiceManager("READY=1\nSTATUS=Waiting for the first reading");
    return true;
}

// The one way a stop ends the program: the tool is already gone (the probe
// kills its group before it returns); close the line, then re-raise the
// signal with its default action.
[[noreturn]] void stopBySignal(SerialLink *link, int signal)
{
    closeSerialLink(link);
    endBySignal(signal);
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything else is opened, so that the line cannot land on 1 or 2.
    if (makeStandardStreamsValid() != 0)
        return 1;
    ignoreBrokenPipes();
    // The device and the options, or --help and --version.
    Settings settings{};
    const CommandLineResult commandLine = readCommandLine(argc, argv, &settings);
    if (!commandLine.run)
        return commandLine.exitStatus;
    source.thermalZone = settings.thermalZone;
    // From here on the stop signals are blocked and read through a signalfd;
    // the firmware tool is looked for in absolute folders only.
    Cause why{};
    if (!takeStopSignals(&why)) {
        fprintf(stderr, "tempserial: cannot watch for stop signals: %s\n", why.text);
        return 1;
    }
    keepAbsoluteSearchPath();
    // --check: a report on this board and line, and nothing sent.
    if (settings.check)
        return finishStandardOutput("tempserial", checkBoard(settings.device, source.thermalZone));
    setUpConsole();
    setUpWatchdog();
    // The serial line, then the hardware library.
    SerialLink link{};
    if (!startUp(settings.device, &link))
        return 1;

    // A reading 300 ms on, then one after each five-second sleep.
    uint32_t due = millis() + kFirstReadingAfterMs;
    SharingWatch sharing{};
    for (;;) {
        const PassEnd end = samplingPass(&link, &sharing, &due);
        if (end.how == PassEnd::stopped)
            stopBySignal(&link, end.signal);
        if (end.how == PassEnd::outputFailed) {
            closeSerialLink(&link);
            beginOwnLine();
            return sayWriteError("tempserial", consoleOutputError());
        }
    }
}
