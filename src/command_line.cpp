// The program's command line and its help.

#include "command_line.h"

#include "serial_report.h"
#include "standard_streams.h"
#include "thermal_zone.h"
#include "usage_messages.h"

#include <cstdio>
#include <getopt.h>

namespace {

constexpr const char *kProgram = "tempserial";
// Ends in its own newline because it is printed as it stands, both at the top of the help and
// straight after an error message.
constexpr const char *kUsage = "Usage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n";

// The usage line and the options are the manual page's synopsis too.
void printHelp()
{
    // The arguments must keep the order of the conversions; the cast gives %d the int it needs
    // whatever type kSerialBaud has.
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

} // namespace

// Options are read first, then at most one operand. The pointers left in *settings refer to argv,
// to constants or, after a bare --thermal, to settings->zone itself, so a copy of the struct would
// still point into the first one.
CommandLineResult readCommandLine(int argc, char **argv, Settings *settings)
{
    enum { kThermal = kFirstOwnOption, kCheck };
    // With optional_argument the file counts only when joined by "=": in "--thermal FILE", optarg
    // is nullptr and FILE is left as the DEVICE operand. The zeroed entry ends the table.
    static const option kOptions[] = {{"help", no_argument, nullptr, kHelpOption},
                                      {"version", no_argument, nullptr, kVersionOption},
                                      {"thermal", optional_argument, nullptr, kThermal},
                                      {"check", no_argument, nullptr, kCheck},
                                      {nullptr, 0, nullptr, 0}};
    *settings = Settings{kDefaultSerialDevice, nullptr, false, ""};
    CommandLineResult told = kRunProgram;
    for (int opt; (opt = nextOption(argc, argv, kOptions, kProgram, printHelp, &told)) != 0;) {
        if (opt == kCheck)
            settings->check = true;
        else if (opt == kThermal && optarg != nullptr && *optarg != '\0')
            settings->thermalZone = optarg;
        else if (opt == kThermal && optarg != nullptr) {
            // "--thermal=" gives an empty optarg, a bare --thermal a null one; only the latter
            // searches for a zone.
            fprintf(stderr, "%s: option '--thermal=' needs a FILE\n%s", kProgram, kUsage);
            return exitWith(kUsageStatus);
        } else if (opt == kThermal &&
                   findThermalZone(kThermalRoot, settings->zone, sizeof settings->zone))
            settings->thermalZone = settings->zone;
        else
            return exitWith(sayOptionError(kProgram, kUsage, argv));
    }
    if (!told.run)
        return told;
    // With "tempserial --check /dev/ttyS0", optind is 2 and argc 3: the device is argv[2], and the
    // increment to 3 makes the next test find no extra operand.
    if (optind < argc)
        settings->device = argv[optind++];
    if (optind < argc)
        return exitWith(sayExtraOperand(kProgram, kUsage, argv[optind]));
    return kRunProgram;
}
