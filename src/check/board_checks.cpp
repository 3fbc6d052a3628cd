// The board's checks: the device tree, config.txt, the probe and the
// firmware tool.

#include "board_checks.h"

#include "check_user.h"
#include "command_line.h"
#include "serial_report.h"
#include "shown_text.h"
#include "stop_signals.h"
#include "system_files.h"
#include "temperature_probe.h"
#include "thermal_zone.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kModelFile = "/proc/device-tree/model";
// The PL011's node on the BCM2835, BCM2836, BCM2837 and BCM2711; where it
// has a Bluetooth child, the Bluetooth chip is wired to it.
constexpr const char *kPl011Bluetooth = "/proc/device-tree/soc/serial@7e201000/bluetooth";
// Order matters: configFile takes the first that exists, so where a board has both, the one in
// /boot/firmware is read.
constexpr const char *kConfigFiles[] = {"/boot/firmware/config.txt", "/boot/config.txt"};
constexpr const char *kFirmwareDevice = kFirmwareDevices[0];

// The model from the device tree, or "" where there is none.
void boardModel(char *model, size_t modelLen)
{
    model[0] = '\0';
    FILE *f = fopen(kModelFile, "re");
    if (f == nullptr)
        return;
    char text[128];
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // The device tree ends its strings with a NUL, which fread counts. strnlen drops it, and stops
    // at n where a model longer than 127 bytes was cut and has none.
    showText(text, strnlen(text, n), model, modelLen);
}

const char *configFile()
{
    const auto *found = std::find_if(std::begin(kConfigFiles), std::end(kConfigFiles), fileExists);
    return found != std::end(kConfigFiles) ? *found : nullptr;
}

// A setting counts only at the very start of a line, so "#enable_uart=1" does not. A file that
// cannot be opened gives false, just as an absent setting does.
bool configHas(const char *path, const char *setting)
{
    FILE *f = fopen(path, "re");
    bool has = false;
    char text[256];
    while (f != nullptr && !has && fgets(text, sizeof text, f) != nullptr)
        has = strncmp(text, setting, strlen(setting)) == 0;
    if (f != nullptr)
        fclose(f);
    return has;
}

// A config.txt found without the setting is a problem. Where no config.txt is found nothing can be
// shown to be wrong, so the line is "ok" and its text only reminds of the setting.
void checkMiniUart(Report *report, const Line &line, Image image)
{
    const char *config = configFile();
    const ShownName name = shown(line.name);
    if (config != nullptr && !configHas(config, "enable_uart=1"))
        say(report, false, "uart",
            "%s is the mini UART, whose speed follows the core clock: add enable_uart=1 to "
            "%s, which keeps it steady, and reboot",
            name.text, image == Image::debian ? debianConfig() : config);
    else
        say(report, true, "uart", "%s is the mini UART, whose speed follows the core clock: %s",
            name.text,
            config != nullptr ? "enable_uart=1 keeps it steady"
                              : "keep enable_uart=1 in config.txt");
}

void checkUarts(Report *report, const Line &line, const char *model, Image image)
{
    // The Bluetooth node alone is not enough: the PL011 counts as taken only when ttyAMA0 is
    // missing as well.
    const bool bluetoothHoldsPl011 =
        fileExists(kPl011Bluetooth) && !fileExists("/sys/class/tty/ttyAMA0");
    // A problem only where the line is ttyAMA0 or is absent, perhaps for this very reason. A ttyS0
    // or ttyUSB0 that is present gets the "ok" line below instead.
    if (bluetoothHoldsPl011 && (!line.present || strcmp(line.name, "ttyAMA0") == 0))
        say(report, false, "uart",
            "Bluetooth holds the PL011, so there is no ttyAMA0: add dtoverlay=disable-bt to "
            "%s and reboot (%ssystemctl disable hciuart), or use the mini UART "
            "(/dev/ttyS0 on Raspberry Pi OS, /dev/ttyS1 on Debian's image, with enable_uart=1)",
            image == Image::debian ? debianConfig() : "config.txt", sudo());
    else if (bluetoothHoldsPl011)
        say(report, true, "uart", "Bluetooth holds the PL011 (ttyAMA0); %s is another UART",
            shown(line.name).text);
    // A Pi 1, 2 or Zero has no Bluetooth; a Pi 3 or 4 once dtoverlay=disable-bt
    // has taken it off. (A Pi 5's ttyAMA0 is another UART.)
    const bool pi5 = strstr(model, "Raspberry Pi 5") != nullptr;
    if (!pi5 && line.present && strcmp(line.name, "ttyAMA0") == 0 && !fileExists(kPl011Bluetooth))
        say(report, true, "uart",
            "ttyAMA0 is the PL011, the header's UART (pins 8 and 10), with no Bluetooth on it");
    if (line.present && strncmp(line.name, "ttyS", 4) == 0)
        checkMiniUart(report, line, image);
    if (strstr(model, "Raspberry Pi 4") != nullptr)
        say(report, true, "uart",
            "a Raspberry Pi 4 also has uart2 to uart5 (pins 27 and 28, 7 and 29, 24 and 21, 32 "
            "and 33), each off until dtoverlay=uartN in %s turns it on, then a ttyAMA line of "
            "its own",
            image == Image::debian ? debianConfig() : "config.txt");
    if (pi5)
        say(report, true, "uart",
            "on a Raspberry Pi 5 serial0 is the debug connector; the header's pins 8 and 10 "
            "are /dev/ttyAMA0 with dtparam=uart0=on in config.txt");
}

// A stop during the check ends it as it ends the program: by the signal,
// with what it has printed out and nothing left behind.
[[noreturn]] void stopCheck(Scratch *scratch, int signal)
{
    // The signal ends the process without the cleanup of a normal exit, so the folder is removed
    // and the buffered report written out first.
    dropScratch(scratch);
    fflush(stdout);
    endBySignal(signal);
}

// The advice for a failed reading, chosen by the kind of failure.
void sayReadingFailed(Report *report, const char *thermalZone, const ProbeNotes &notes, Image image)
{
    switch (notes.kind) {
    case ProbeFailure::thermalZone:
        say(report, false, "reading",
            "%s: the kernel has no thermal driver for this board there; leave out --thermal to "
            "ask vcgencmd",
            notes.failure.text);
        return;
    case ProbeFailure::notOnPath:
        if (image == Image::debian)
            say(report, false, "reading",
                "vcgencmd is not on PATH, and Debian's images have none: --thermal reads the "
                "kernel's sensor (for the services: TEMPSERIAL_OPTIONS=--thermal in "
                "%s)",
                TEMPSERIAL_ENVIRONMENT_FILE);
        else
            say(report, false, "reading",
                "vcgencmd is not on PATH: it comes with Raspberry Pi OS (%sapt install "
                "raspi-utils-core, or libraspberrypi-bin on older releases); --thermal reads "
                "the kernel's sensor instead",
                sudo());
        return;
    case ProbeFailure::noFirmwareAccess:
        // Three causes share this kind of failure and need different advice: no device node, a
        // node this user may not open, or neither, where the failure's own text has to do. The
        // node's absence is tested first, because the access test would fail for it too and blame
        // the group.
        if (!fileExists(kFirmwareDevice))
            say(report, false, "reading",
                "%s: there is no %s here (a kernel other than Raspberry Pi OS's, or a "
                "container), so vcgencmd cannot reach the firmware: --thermal reads the "
                "kernel's sensor instead",
                notes.failure.text, kFirmwareDevice);
        else if (faccessat(AT_FDCWD, kFirmwareDevice, R_OK | W_OK, AT_EACCESS) != 0)
            say(report, false, "reading",
                "%s: vcgencmd needs /dev/vcio and /dev/vchiq, which belong to group video: "
                "%susermod -aG video %s, then log in again",
                notes.failure.text, sudo(), userName());
        else
            say(report, false, "reading", "%s: --thermal reads the kernel's sensor instead",
                notes.failure.text);
        return;
    default:
        say(report, false, "reading", "%s%s", notes.failure.text,
            thermalZone == nullptr ? "; --thermal reads the kernel's sensor instead" : "");
        return;
    }
}

// What the bits of "throttled=0x50005" say: 0 to 3 now, 16 to 19 the same
// since boot.
void describeThrottling(unsigned long bits, char *text, size_t textLen)
{
    // checkPower passes four bits at a time, those since boot shifted down to 0 to 3. 0x50005
    // gives 0x5 for each half, which reads "under-voltage, throttled for the supply"; a lone 0x4
    // reads "throttled for heat".
    const bool underVoltage = (bits & 0x1u) != 0;
    const bool fromSupply = (bits & 0x10001u) != 0;
    size_t used = 0;
    text[0] = '\0';
    // snprintf returns the length it wanted, not what fitted, so used can pass textLen. The test
    // on used keeps textLen - used from wrapping round and stops further writes.
    const auto add = [&](bool when, const char *what) {
        if (when && used < textLen)
            used += static_cast<size_t>(
                snprintf(text + used, textLen - used, "%s%s", used > 0 ? ", " : "", what));
    };
    add(underVoltage, "under-voltage");
    add((bits & 0x2u) != 0, "its frequency capped");
    add((bits & 0x4u) != 0, fromSupply ? "throttled for the supply" : "throttled for heat");
    add((bits & 0x8u) != 0, "at its soft temperature limit");
}

// The fixes for what the bits say: under-voltage is the supply's, the soft
// limit the cooling's, throttling either's, by whether under-voltage came with it.
void adviseOnThrottling(unsigned long bits, char *text, size_t textLen)
{
    // 0x5 is the supply alone, since the throttling came with under-voltage; 0x4 is heat alone;
    // 0x9 is both, and the two texts are joined by "; ".
    const bool supply = (bits & 0x10001u) != 0;
    const bool heat = (bits & 0x8u) != 0 || ((bits & 0x4u) != 0 && !supply);
    snprintf(text, textLen, "%s%s%s",
             supply ? "the supply gives too little: one made for the board (5.1 V; 3 A for a "
                      "Pi 4, 5 A for a Pi 5) and a short, thick cable"
                    : "",
             supply && heat ? "; " : "",
             heat ? "the cooling does not keep up: a heatsink or a fan, and air around the board"
                  : "");
    // Reached with 0x2 alone, a capped frequency, which points to neither cause by itself.
    if (text[0] == '\0')
        snprintf(text, textLen,
                 "the supply or the cooling: one made for the board, and air around it");
}

} // namespace

void checkBoardAndUarts(Report *report, const Line &line, Image image)
{
    char model[shownSize(128)];
    boardModel(model, sizeof model);
    if (strstr(model, "Raspberry Pi") == nullptr) {
        say(report, true, "board", "%s: not a Raspberry Pi, so its UARTs are not checked",
            model[0] != '\0' ? model : "no device tree model");
        return;
    }
    say(report, true, "board", "%s", model);
    checkUarts(report, line, model, image);
}

// The PL011 and the mini UART by their registers' place, which the
// platform device's name ends with on every BCM283x ("3f201000.serial").
// Under newer kernels (Debian 13's 6.12), a line's device is the serial
// core's port under the UART's, named for it: "fe201000.serial:0.0".
void headerUart(char *device, size_t deviceLen)
{
    // Set before any return: an empty device is how the caller learns that no header UART was
    // found, which is also the answer for a Raspberry Pi 5 and for other makes of board.
    device[0] = '\0';
    char model[shownSize(128)];
    boardModel(model, sizeof model);
    if (strstr(model, "Raspberry Pi") == nullptr || strstr(model, "Raspberry Pi 5") != nullptr)
        return;
    char pl011[NAME_MAX + 1] = "";
    char mini[NAME_MAX + 1] = "";
    DIR *ttys = opendir("/sys/class/tty");
    for (dirent *entry; ttys != nullptr && (entry = readdir(ttys)) != nullptr;) {
        char link[PATH_MAX];
        char target[PATH_MAX];
        snprintf(link, sizeof link, "/sys/class/tty/%s/device", entry->d_name);
        // Virtual terminals such as tty0 have no device link, so realpath fails for them and they
        // are passed over, as are "." and "..".
        if (entry->d_name[0] == '.' || realpath(link, target) == nullptr)
            continue;
        const char *place = strrchr(target, '/');
        // For "/fe201000.serial:0.0" the length is 16, up to the colon, so the port's suffix stays
        // out of the comparison. "/3f201000.serial" has no colon and is taken whole.
        const size_t length = strcspn(place, ":");
        const auto endsWith = [&](const char *tail) {
            // The length test comes first, as it keeps the subtraction from pointing before the
            // start of a short name.
            return length >= strlen(tail) &&
                   strncmp(place + length - strlen(tail), tail, strlen(tail)) == 0;
        };
        // The tail leaves out the leading digits of the address, which differ by board: 3f201000
        // and fe201000 both match.
        if (endsWith("201000.serial"))
            snprintf(pl011, sizeof pl011, "%s", entry->d_name);
        else if (endsWith("215040.serial"))
            snprintf(mini, sizeof mini, "%s", entry->d_name);
    }
    if (ttys != nullptr)
        closedir(ttys);
    // Bluetooth, where it holds the PL011, leaves it no line, and the header
    // the mini UART.
    const char *header = pl011[0] != '\0' ? pl011 : mini;
    if (header[0] != '\0')
        snprintf(device, deviceLen, "/dev/%s", header);
}

Scratch makeScratch()
{
    Scratch scratch{"", -1, 0};
    const char *tmp = getenv("TMPDIR");
    snprintf(scratch.path, sizeof scratch.path, "%s/tempserial-check-XXXXXX",
             tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    if (mkdtemp(scratch.path) == nullptr) {
        scratch.error = errno;
        return scratch;
    }
    scratch.fd = open(scratch.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Saved before rmdir, which may set errno itself. After a successful open the value means
    // nothing: only fd tells success from failure.
    scratch.error = errno;
    if (scratch.fd < 0)
        rmdir(scratch.path);
    return scratch;
}

void dropScratch(Scratch *scratch)
{
    // fd marks a folder still to be removed. It is set to -1 at the end, so a second call, or one
    // after makeScratch failed, does nothing.
    if (scratch->fd < 0)
        return;
    // The file goes first, through the open folder, because rmdir removes only an empty one.
    removeScratchFile(scratch->fd);
    close(scratch->fd);
    rmdir(scratch->path);
    scratch->fd = -1;
}

namespace {

// Where a running service's thermal zone is, as the check may read it: a
// relative FILE is in its working folder, reached through its /proc entry
// where this user may look at it.
bool serviceZone(const LineService &service, const CommandLineWords &words, ReadingWay *way)
{
    if (words.zoneFile == nullptr) {
        char zone[PATH_MAX];
        if (!findThermalZone(kThermalRoot, zone, sizeof zone))
            return false;
        way->zone = zone;
    } else if (words.zoneFile[0] == '/') {
        way->zone = words.zoneFile;
    } else {
        // With process 812 and "zone/temp" this gives /proc/812/cwd/zone/temp, which leads to the
        // service's file whatever folder the check itself runs in.
        const std::string cwd = "/proc/" + std::to_string(service.mainPid) + "/cwd";
        way->zone = cwd + "/" + words.zoneFile;
        // Following another user's cwd link takes privileges, so it is tried before the reading;
        // otherwise the refusal would be reported as a problem with the sensor. Setting untold
        // makes checkReading print an "ok" line and take no reading.
        if (access(cwd.c_str(), X_OK) != 0) {
            way->untold = "what " + shownUnit(service.unit) + " reads, " +
                          shown(words.zoneFile).text +
                          " in its own working folder, cannot be seen by this user: " + sudo() +
                          "tempserial --check sees it";
            return false;
        }
    }
    way->thermalZone = way->zone.c_str();
    return true;
}

} // namespace

namespace {

// The way a running service's words ask to read, where they are
// tempserial's.
void readAsTheServiceWasTold(const LineService &service, const std::string &unit, ReadingWay *way)
{
    // The first word is the program's path, of which only the last part counts:
    // "/usr/bin/tempserial" passes. Another program's words are not handed to parseCommandLine,
    // since they could mean something else there.
    const char *program = service.words.empty() ? "" : service.words.front().c_str();
    const char *base = strrchr(program, '/');
    if (service.words.empty() || strcmp(base != nullptr ? base + 1 : program, "tempserial") != 0) {
        way->said = " (what " + unit + " reads cannot be told: " +
                    (service.words.empty()
                         ? "its words cannot be told"
                         : "it runs " + std::string(shown(program).text) + ", not tempserial") +
                    ")";
        return;
    }
    // getopt takes the words as char *, and writes none of them.
    std::vector<char *> argv(service.words.size() + 1, nullptr);
    // The vector is one longer than the words, and transform leaves its last element null, as an
    // argv must end. The pointers lead into service.words itself, not to copies.
    std::transform(service.words.begin(), service.words.end(), argv.begin(),
                   [](const std::string &word) { return const_cast<char *>(word.c_str()); });
    const CommandLineWords words =
        parseCommandLine(static_cast<int>(service.words.size()), argv.data());
    // This sets untold rather than said, because the service takes no reading that could be
    // repeated: checkReading then takes none at all.
    if (words.asks != CommandLineWords::Asks::run || words.check) {
        way->untold = unit + " was given words that take no reading";
        return;
    }
    if (words.thermal && !serviceZone(service, words, way))
        return;
    way->said = " (the check's own reading, with the words " + unit + " was given)";
}

} // namespace

// Settles for checkReading what to read, the remark to add to the result (said), or the reason to
// take no reading (untold). A zone given to the check itself wins over whatever the service does.
// With no zone given and no service found, nothing is filled in and vcgencmd is asked.
ReadingWay readingWay(const char *thermalZone, const LineService &service)
{
    ReadingWay way{thermalZone, "", "", ""};
    const std::string unit = shownUnit(service.unit);
    if (thermalZone != nullptr)
        return way;
    if (!service.cannotTell.empty())
        way.said = " (what " + unit + " reads cannot be told: " + service.cannotTell + ")";
    else if (service.state == ServiceState::masked || service.state == ServiceState::cannotLoad)
        way.said = " (what " + unit + " reads is told once it runs)";
    else if (service.state == ServiceState::running)
        readAsTheServiceWasTold(service, unit, &way);
    else if (service.state != ServiceState::notFound)
        way.said = " (what " + unit + " reads is told once it runs: " + sudo() +
                   "systemctl start " + unit + ")";
    return way;
}

void checkReading(Report *report, const ReadingWay &way, Scratch *scratch, Image image)
{
    if (!way.untold.empty()) {
        say(report, true, "reading", "%s", way.untold.c_str());
        return;
    }
    // Only vcgencmd needs the folder, so a reading from a thermal zone goes on even where none
    // could be made.
    if (scratch->fd < 0 && way.thermalZone == nullptr) {
        say(report, false, "reading", "cannot make a scratch folder (%s): %s",
            shown(scratch->path).text, strerror(scratch->error));
        return;
    }
    TemperatureReading reading{};
    ProbeNotes notes{};
    const ProbeFailure failure =
        readTemperature(ProbeSource{way.thermalZone, scratch->fd}, &reading, &notes);
    if (failure == ProbeFailure::stopped)
        stopCheck(scratch, notes.stopSignal);
    if (failure != ProbeFailure::none) {
        sayReadingFailed(report, way.thermalZone, notes, image);
        return;
    }
    char value[kReadingTextSize];
    showReading(reading, value);
    const ShownName from = shown(way.thermalZone != nullptr ? way.thermalZone : "vcgencmd");
    const char *said = way.said.c_str();
    // A reading that worked is still a problem when its whole degrees do not fit the frame, which
    // has one signed byte for them.
    if (!frameCanCarry(reading.whole))
        say(report, false, "reading", "%s, from %s%s: %s, so the program would send nothing", value,
            from.text, said, kOutsideTheFrame);
    else
        say(report, true, "reading", "%s, from %s%s", value, from.text, said);
}

// Takes the whole answer or nothing: "throttled=0x50005\n" gives bits 0x50005 and value "0x50005",
// while "throttled=0x", or other text after the digits, gives false and leaves *bits and value
// untouched.
bool readThrottled(const char *answer, unsigned long *bits, char *value, size_t valueLen)
{
    constexpr const char kStart[] = "throttled=0x";
    if (strncmp(answer, kStart, sizeof kStart - 1) != 0)
        return false;
    const char *digits = answer + sizeof kStart - 1;
    const size_t count = strspn(digits, "0123456789abcdefABCDEF");
    // Eight digits are 32 bits, so strtoul cannot overflow, and checkPower's 16-byte value has
    // room for "0x", the digits and the NUL. One newline at the end, or none, is accepted.
    if (count < 1 || count > 8 || (strcmp(digits + count, "\n") != 0 && digits[count] != '\0'))
        return false;
    *bits = strtoul(digits, nullptr, 16);
    snprintf(value, valueLen, "0x%.*s", static_cast<int>(count), digits);
    return true;
}

void checkPower(Report *report, Scratch *scratch)
{
    // Room for more than any answer understood, so that a longer one is
    // seen to be longer.
    char answer[128] = "";
    ProbeNotes notes{};
    const ProbeFailure failure =
        scratch->fd >= 0 ? askFirmware(scratch->fd, "get_throttled", answer, sizeof answer, &notes)
                         : ProbeFailure::scratchFile;
    if (failure == ProbeFailure::stopped)
        stopCheck(scratch, notes.stopSignal);
    unsigned long bits = 0;
    char value[16] = "";
    if (failure != ProbeFailure::none || !readThrottled(answer, &bits, value, sizeof value)) {
        // Its start is enough to show what it is.
        constexpr size_t kShownAnswer = 64;
        char said[shownSize(kShownAnswer)];
        showText(answer, std::min(strlen(answer), kShownAnswer), said, sizeof said);
        Cause why{};
        if (failure == ProbeFailure::notOnPath)
            setCause(&why, "%s", "vcgencmd is not on PATH");
        else if (failure != ProbeFailure::none)
            setCause(&why, "%s", notes.failure.text);
        else
            setCause(&why, "it answered \"%s\"", said);
        // This is "ok" although nothing was learned: with --thermal the program reads without
        // vcgencmd, so lacking it must not by itself fail the check here.
        say(report, true, "power",
            "whether the supply and the cooling keep up cannot be told without vcgencmd "
            "get_throttled (%s)",
            why.text);
        return;
    }
    char now[160];
    char sinceBoot[160];
    char advice[256];
    // For 0x50000, now comes out empty and sinceBoot reads "under-voltage, throttled for the
    // supply", so the report is the "not now, but since boot" line.
    describeThrottling(bits & 0xfu, now, sizeof now);
    describeThrottling((bits >> 16) & 0xfu, sinceBoot, sizeof sinceBoot);
    // Only a condition that holds at this moment counts as a problem. One that has passed is "ok"
    // with advice chosen the same way, since its bit stays set until the next boot.
    if (now[0] != '\0') {
        adviseOnThrottling(bits & 0xfu, advice, sizeof advice);
        say(report, false, "power", "%s now (throttled=%s): %s", now, value, advice);
    } else if (sinceBoot[0] != '\0') {
        adviseOnThrottling((bits >> 16) & 0xfu, advice, sizeof advice);
        say(report, true, "power", "not now, but since boot %s (throttled=%s): %s", sinceBoot,
            value, advice);
    } else {
        say(report, true, "power", "no under-voltage or throttling since boot (throttled=%s)",
            value);
    }
}
