// tempserial: reads the processor temperature about every five seconds,
// prints it, and sends it as a three-byte frame on the serial line.
//
//   tempserial [--thermal[=FILE]] [--check] [DEVICE]

#include "board_check.h"
#include "command_line.h"
#include "console.h"
#include "serial_report.h"
#include "service_manager.h"
#include "shown_text.h"
#include "standard_streams.h"
#include "stop_signals.h"
#include "temperature_frame.h"
#include "temperature_probe.h"

#include <wiringPi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>

namespace {

constexpr uint32_t kFirstReadingAfterMs = 300;
constexpr uint32_t kDueStepMs = 300;
constexpr int kSleepMs = 5000;
// Between two looks at the clock before the first reading: short against
// the 300 ms, so the reading comes on time, without a core spun on it.
constexpr uint32_t kClockPollMs = 10;

constexpr const char *kUsage = "Usage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n";

void printHelp()
{
    printf("%s"
           "Reads the processor temperature from vcgencmd about every five seconds, prints\n"
           "it, and sends it as a three-byte frame at %d baud on the serial line DEVICE\n"
           "(by default %s). Runs until it is stopped.\n\n"
           "      --thermal[=FILE]  read the kernel's thermal zone (FILE, or the\n"
           "                        processor's zone under %s) instead of vcgencmd\n"
           "      --check           say whether this board can run the program on DEVICE,\n"
           "                        and what to do where it cannot; send nothing\n"
           "      --help            display this help and exit\n"
           "      --version         output version information and exit\n",
           kUsage, static_cast<int>(kSerialBaud), kDefaultSerialDevice, kThermalRoot);
}

// What the command line asks for.
struct Settings {
    const char *device;
    const char *thermalZone; // nullptr: vcgencmd
    bool check;
};

// Reads "[--thermal[=FILE]] [--check] [DEVICE]", with --help and --version as
// GNU programs have them. Returns -1 to go on with *settings set, or the
// status to exit with.
int readCommandLine(int argc, char **argv, Settings *settings, char *zone, size_t zoneLen)
{
    enum { kHelp = 1, kVersion, kThermal, kCheck };
    static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                      {"version", no_argument, nullptr, kVersion},
                                      {"thermal", optional_argument, nullptr, kThermal},
                                      {"check", no_argument, nullptr, kCheck},
                                      {nullptr, 0, nullptr, 0}};
    *settings = Settings{kDefaultSerialDevice, nullptr, false};
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        if (opt == kHelp) {
            printHelp();
            return finishStandardOutput("tempserial", 0);
        }
        if (opt == kVersion)
            return sayVersion("tempserial");
        if (opt == kCheck)
            settings->check = true;
        else if (opt == kThermal && optarg != nullptr && *optarg != '\0')
            settings->thermalZone = optarg;
        else if (opt == kThermal && optarg != nullptr) {
            fprintf(stderr, "tempserial: option '--thermal=' needs a FILE\n%s", kUsage);
            return kUsageStatus;
        } else if (opt == kThermal && findThermalZone(kThermalRoot, zone, zoneLen) == 0)
            settings->thermalZone = zone;
        else
            return sayOptionError("tempserial", kUsage, argv);
    }
    if (optind < argc)
        settings->device = argv[optind++];
    if (optind < argc)
        return sayExtraOperand("tempserial", kUsage, argv[optind]);
    return -1;
}

// What the tool said on standard error, a console line for each of its
// lines, so that none of it runs into the program's own lines.
void showToolErrors(const char *text)
{
    while (*text != '\0') {
        const char *end = strchrnul(text, '\n');
        char line[shownSize(sizeof ProbeNotes::toolErrors)];
        showText(text, static_cast<size_t>(end - text), line, sizeof line);
        if (line[0] != '\0')
            consoleLine(true, line);
        text = *end == '\n' ? end + 1 : end;
    }
}

// Where readings come from, set once from the command line; the scratch
// file is kept in the working directory.
ProbeSource source{nullptr, AT_FDCWD};

// Compared by the unsigned difference, not by value, so that a due time just
// past the 2^32 wrap of millis still lies ahead of a clock just before it.
bool clockIsPast(uint32_t now, uint32_t due)
{
    const uint32_t ahead = now - due;
    return ahead != 0 && ahead < 0x80000000u;
}

// Returns 0 once the clock is past due, or the stop signal that came first.
int waitUntilPast(uint32_t due)
{
    for (uint32_t now = millis(); !clockIsPast(now, due); now = millis()) {
        const Wake wake = waitForStop(static_cast<int>(std::min(due - now + 1, kClockPollMs)));
        if (wake.why == Woken::stopped)
            return wake.signal;
    }
    return 0;
}

// Each pass sleeps 5000 ms but moves the due time only 300 ms, so it drifts
// behind the clock. Left alone it would be 2^31 ms behind after about 26
// days, read as ahead, and hold readings back for weeks; keep it at most one
// step behind the clock instead.
uint32_t nextDueTime(uint32_t due, uint32_t now)
{
    due += kDueStepMs;
    if (clockIsPast(now - kDueStepMs, due))
        due = now - kDueStepMs;
    return due;
}

// Sends the reading, opening a lost line again first. Returns nullptr once
// the frame is out, or why it is not; a stop that comes first is left in
// *stop. The loss of the line is told once, when it happens; the tries to
// open it again are quiet until one works.
const char *sendOrSayWhy(SerialLink *link, const TemperatureReading &reading,
                         const char *shownValue, int *stop)
{
    char line[shownSize(kShownNameMax) + 320];
    if (!frameCanCarry(reading.whole)) {
        snprintf(line, sizeof line, "Unable to send %s: %s", shownValue, kOutsideTheFrame);
        consoleLine(true, line);
        return "outside what a frame carries";
    }
    if (link->fd < 0) {
        if (openSerialLink(link, link->device) != 0)
            return "the serial line is lost";
        snprintf(line, sizeof line, "Serial device %s is back", shown(link->device).text);
        consoleLine(false, line);
    }
    char why[128];
    const SendResult sent = sendReading(link, reading, why, sizeof why);
    *stop = sent.signal;
    if (sent.outcome == Sent::stopped)
        return "the program was stopped";
    if (sent.outcome == Sent::lineLost) {
        snprintf(line, sizeof line,
                 "Unable to send on serial device %s: %s; trying it again at each reading",
                 shown(link->device).text, why);
        consoleLine(true, line);
        return "the serial line is lost";
    }
    return nullptr;
}

// A reading, printed and sent. Leaves the service status for it. Returns 0,
// or the stop signal that came meanwhile.
int takeReading(SerialLink *link, char (&status)[kStatusSize])
{
    TemperatureReading reading{};
    ProbeNotes notes{};
    const ProbeFailure failure = readTemperature(source, &reading, &notes);
    if (failure == ProbeFailure::stopped)
        return notes.stopSignal;
    showToolErrors(notes.toolErrors);
    if (failure != ProbeFailure::none) {
        static_assert(sizeof status > sizeof notes.failure + 32, "a failure fits the status");
        snprintf(status, sizeof status, "Unable to read temperature: %s", notes.failure);
        consoleLine(true, status);
        return 0;
    }
    char value[kReadingTextSize];
    showReading(reading, value);
    char line[64];
    snprintf(line, sizeof line, "CORE TEMPERATURE: %s", value);
    consoleLine(false, line);
    int stop = 0;
    const char *unsent = sendOrSayWhy(link, reading, value, &stop);
    snprintf(status, sizeof status, "%s%s%s", line, unsent ? ", not sent: " : "",
             unsent ? unsent : "");
    return stop;
}

// One pass of the schedule: the wait for the due time, a reading, the
// service status, the sleep. Returns 0 to go on, the stop signal that came,
// or -1 when standard output has failed.
int samplingPass(SerialLink *link, uint32_t *due)
{
    if (consoleOutputError() != 0)
        return -1;
    int stop = waitUntilPast(*due);
    if (stop != 0)
        return stop;
    char status[kStatusSize];
    stop = takeReading(link, status);
    if (stop != 0)
        return stop;
    reportStatus(status);
    *due = nextDueTime(*due, millis());
    const Wake wake = waitForStop(kSleepMs);
    return wake.why == Woken::stopped ? wake.signal : 0;
}

// The serial line first: with nobody to report to there is no point in
// setting up anything else. Then the hardware library. Returns 0, or -1 once
// the failure is told.
int startUp(const char *device, SerialLink *link)
{
    if (openSerialLink(link, device) != 0) {
        fprintf(stderr, "Unable to open serial device: %s\n", describeOpenFailure(errno));
        return -1;
    }
    consoleLine(false, "Successfully opened serial port");
    if (wiringPiSetup() == -1) {
        printf("Unable to start wiringPi: %s\n", strerror(errno));
        return -1;
    }
    consoleLine(false, "Successfully opened wiringPi");
    notifyServiceManager("READY=1\nSTATUS=Waiting for the first reading");
    return 0;
}

// The one way a stop ends the program: the tool is already gone (the
// probe ends it before it returns), the line is let go, then the program
// ends by the signal as it would have had it not been held back.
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
    // The device and the options, or --help and --version.
    Settings settings{};
    char zone[256];
    const int exitStatus = readCommandLine(argc, argv, &settings, zone, sizeof zone);
    if (exitStatus >= 0)
        return exitStatus;
    source.thermalZone = settings.thermalZone;
    // From here on a stop is read, not delivered; the firmware tool is
    // looked for in absolute folders only; the console never holds us up.
    if (takeStopSignals() != 0) {
        fprintf(stderr, "tempserial: cannot watch for stop signals: %s\n", strerror(errno));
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
    if (startUp(settings.device, &link) != 0)
        return 1;

    // A reading 300 ms on, then one after each five-second sleep.
    uint32_t due = millis() + kFirstReadingAfterMs;
    for (;;) {
        const int outcome = samplingPass(&link, &due);
        if (outcome > 0)
            stopBySignal(&link, outcome);
        if (outcome < 0) {
            closeSerialLink(&link);
            return sayWriteError("tempserial", consoleOutputError());
        }
    }
}
