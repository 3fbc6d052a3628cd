// tempserial-monitor's command line and its help.

#include "monitor_command_line.h"

#include "temperature_frame.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

constexpr const char *kProgram = kMonitorProgram;
constexpr const char *kUsage = "Usage: tempserial-monitor [--format plain|csv|json] DEVICE\n";

// Only the exact lower-case names match. Any other, "CSV" or "js" say, gives false and leaves
// *format as it was.
bool setFormat(const char *name, Format *format)
{
    if (strcmp(name, "plain") == 0)
        *format = Format::plain;
    else if (strcmp(name, "csv") == 0)
        *format = Format::csv;
    else if (strcmp(name, "json") == 0)
        *format = Format::json;
    else
        return false;
    return true;
}

void printHelp()
{
    printf("%s"
           "Shows the temperature frames arriving at %d baud on the serial line DEVICE, one\n"
           "reading a line, and reports the bytes that are not part of a frame.\n\n"
           "      --format=FORMAT  plain (\"12:04:05 48.3\", the default), csv or json\n"
           "      --help           display this help and exit\n"
           "      --version        output version information and exit\n",
           kUsage, static_cast<int>(kSerialBaud));
}

} // namespace

CommandLineResult readCommandLine(int argc, char **argv, const char **device, Format *format)
{
    // Counting from kFirstOwnOption keeps this value apart from the help and version values that
    // share the table.
    enum { kFormat = kFirstOwnOption };
    static const option kOptions[] = {{"help", no_argument, nullptr, kHelpOption},
                                      {"version", no_argument, nullptr, kVersionOption},
                                      {"format", required_argument, nullptr, kFormat},
                                      {nullptr, 0, nullptr, 0}};
    CommandLineResult told = kRunProgram;
    // Zero ends the loop, and told then says whether there is still a program to run. A repeated
    // --format is no error: the last one wins.
    for (int opt; (opt = nextOption(argc, argv, kOptions, kProgram, printHelp, &told)) != 0;) {
        if (opt != kFormat)
            return exitWith(sayOptionError(kProgram, kUsage, argv));
        if (!setFormat(optarg, format)) {
            fprintf(stderr, "%s: unknown format '%s'\n%s", kProgram, optarg, kUsage);
            return exitWith(kUsageStatus);
        }
    }
    // This comes before the DEVICE check, so that --help alone is not answered with a complaint
    // about a missing operand.
    if (!told.run)
        return told;
    if (optind == argc) {
        fprintf(stderr, "%s: no DEVICE given\n%s", kProgram, kUsage);
        return exitWith(kUsageStatus);
    }
    *device = argv[optind++];
    // With operands "a b", optind has moved past "a" and stands at "b", which is reported. *device
    // already holds "a" by then, so a caller must look at the result's run first.
    if (optind < argc)
        return exitWith(sayExtraOperand(kProgram, kUsage, argv[optind]));
    return kRunProgram;
}
