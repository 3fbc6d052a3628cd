// The program's command line and its help.

#include "command_line.h"

#include "serial_report.h"
#include "standard_streams.h"
#include "thermal_zone.h"
#include "usage_messages.h"

#include <cstdio>
#include <getopt.h>
#include <utility>
#include <vector>

namespace {

// Reads the command line in two stages. parseCommandLine turns the words into a CommandLineWords
// and has no other effect than on getopt_long's state; readCommandLine acts on that value. It
// either prints help, the version or a usage error and returns an exit result, or fills in the
// thermal zone where one must be searched for and returns kRunProgram. Device and zone file names
// given by the user are pointers to argv's own strings, which must outlive both results.
constexpr const char *kProgram = "tempserial";
constexpr const char *kUsage = "Usage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n";

// The usage line and the options are the manual page's synopsis too.
void printHelp()
{
    // The default device and the thermal root are the constants that the parser and the zone
    // search use, so the help follows a change of either.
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

namespace {

// Works on its own copy of words, so what was read before the error stays in the result beside the
// text.
CommandLineWords usageError(CommandLineWords words, std::string text)
{
    words.asks = CommandLineWords::Asks::usageError;
    words.usageError = std::move(text);
    return words;
}

} // namespace

CommandLineWords parseCommandLine(int argc, char *const argv[])
{
    enum { kThermal = kFirstOwnOption, kCheck };
    static const option kOptions[] = {{"help", no_argument, nullptr, kHelpOption},
                                      {"version", no_argument, nullptr, kVersionOption},
                                      {"thermal", optional_argument, nullptr, kThermal},
                                      {"check", no_argument, nullptr, kCheck},
                                      {nullptr, 0, nullptr, 0}};
    CommandLineWords words{
        CommandLineWords::Asks::run, "", kDefaultSerialDevice, false, nullptr, false};
    // getopt_long reorders the words it is given: a copy of the list of
    // them, never of the words themselves, which the result points into.
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    // Zero, not one, makes glibc's getopt_long start afresh, so that nothing of an earlier scan
    // carries over into this one.
    optind = 0;
    // Keeps getopt_long from printing its own message; the text goes into the result instead.
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, copy.data(), "", kOptions, nullptr)) != -1;) {
        // Ends the scan at once, so the order of words matters: "--help --bogus" asks for help,
        // while "--bogus --help" is a usage error.
        if (opt == kHelpOption || opt == kVersionOption) {
            words.asks =
                opt == kHelpOption ? CommandLineWords::Asks::help : CommandLineWords::Asks::version;
            return words;
        }
        if (opt == kCheck) {
            words.check = true;
        } else if (opt == kThermal && optarg != nullptr && *optarg == '\0') {
            return usageError(words, std::string(kProgram) +
                                         ": option '--thermal=' needs a FILE\n" + kUsage);
        } else if (opt == kThermal) {
            // A FILE counts only after '=': in "--thermal x", optarg is null and x is left to be
            // read as DEVICE. A later --thermal replaces the FILE of an earlier one, even with
            // none.
            words.thermal = true;
            words.zoneFile = optarg;
        } else {
            return usageError(words, optionErrorText(kProgram, kUsage, copy[optind - 1], optopt));
        }
    }
    // From optind on, copy holds the operands: the first is DEVICE, and a second is refused below.
    if (optind < argc)
        words.device = copy[optind++];
    if (optind < argc)
        return usageError(words, std::string(kProgram) + ": extra operand '" + copy[optind] +
                                     "'\n" + kUsage);
    return words;
}

CommandLineResult readCommandLine(int argc, char **argv, Settings *settings)
{
    const CommandLineWords words = parseCommandLine(argc, argv);
    *settings = Settings{words.device, words.zoneFile, words.check, ""};
    switch (words.asks) {
    case CommandLineWords::Asks::help:
        printHelp();
        return exitWith(finishStandardOutput(kProgram, 0));
    case CommandLineWords::Asks::version: return exitWith(sayVersion(kProgram));
    case CommandLineWords::Asks::usageError:
        fputs(words.usageError.c_str(), stderr);
        return exitWith(kUsageStatus);
    case CommandLineWords::Asks::run: break;
    }
    // In the other cases thermalZone is already right: nullptr without --thermal, or the FILE it
    // named.
    if (words.thermal && words.zoneFile == nullptr) {
        if (!findThermalZone(kThermalRoot, settings->zone, sizeof settings->zone)) {
            fprintf(stderr, "%s: the processor's thermal zone's path is too long\n", kProgram);
            return exitWith(1);
        }
        // Points into *settings itself, so a copy of the struct would still refer to the zone
        // buffer of the original.
        settings->thermalZone = settings->zone;
    }
    return kRunProgram;
}
