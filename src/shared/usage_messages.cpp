/*
 * Wraps getopt_long so that help and version are answered inside nextOption, while a wrong option
 * goes back to the caller for sayOptionError. That call must come before the next getopt_long,
 * since it reads the optind and optopt the last one left. A result of 0 is ambiguous, and *told is
 * written only for help or version, so the caller must set it beforehand.
 */
#include "usage_messages.h"

#include "standard_streams.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

#ifndef TEMPSERIAL_VERSION
#define TEMPSERIAL_VERSION "unknown"
#endif

int sayOptionError(const char *program, const char *usage, char **argv)
{
    const char *given = argv[optind - 1];
    const char *value = strchr(given, '=');
    // For long options optopt is 0 when the name is unknown and the table's value when a known one
    // is misused: '--help=x' leaves 1 and contains '=', so the second branch tells it.
    if (optopt != 0 && given[1] != '-')
        fprintf(stderr, "%s: invalid option -- '%c'\n", program, optopt);
    else if (optopt != 0 && value != nullptr)
        fprintf(stderr, "%s: option '%.*s' doesn't allow an argument\n", program,
                static_cast<int>(value - given), given);
    else if (optopt != 0)
        fprintf(stderr, "%s: option '%s' requires an argument\n", program, given);
    else
        fprintf(stderr, "%s: unrecognized option '%s'\n", program, given);
    fputs(usage, stderr);
    return kUsageStatus;
}

int sayExtraOperand(const char *program, const char *usage, const char *operand)
{
    fprintf(stderr, "%s: extra operand '%s'\n%s", program, operand, usage);
    return kUsageStatus;
}

int sayVersion(const char *program)
{
    printf("%s %s\n", program, TEMPSERIAL_VERSION);
    return finishStandardOutput(program, 0);
}

int nextOption(int argc, char **argv, const option *options, const char *program,
               void (*printHelp)(), CommandLineResult *told)
{
    opterr = 0;
    const int opt = getopt_long(argc, argv, "", options, nullptr);
    if (opt == kHelpOption) {
        printHelp();
        *told = exitWith(finishStandardOutput(program, 0));
        return 0;
    }
    if (opt == kVersionOption) {
        *told = exitWith(sayVersion(program));
        return 0;
    }
    return opt == -1 ? 0 : opt;
}
