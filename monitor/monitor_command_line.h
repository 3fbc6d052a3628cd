// tempserial-monitor's command line: "[--format plain|csv|json] DEVICE",
// with --help and --version as GNU programs have them.
#ifndef TEMPSERIAL_MONITOR_COMMAND_LINE_H
#define TEMPSERIAL_MONITOR_COMMAND_LINE_H

#include "usage_messages.h"

constexpr const char *kMonitorProgram = "tempserial-monitor";

// The readings' form on standard output.
enum class Format { plain, csv, json };

// Reads the command line into *device and *format (left as it is where
// --format is not given), telling --help, --version or a usage error where
// there is one.
CommandLineResult readCommandLine(int argc, char **argv, const char **device, Format *format);

#endif
