/*
 * Turns getopt_long's results into option values, messages and exit statuses. nextOption answers
 * --help and --version itself, and a failed write there changes the exit status. Wrong options go
 * back to the caller, which must call sayOptionError before another getopt_long call moves optind
 * and optopt.
 */
#include "usage_messages.h"

#include "standard_streams.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

#ifndef TEMPSERIAL_VERSION
#define TEMPSERIAL_VERSION "unknown"
#endif

std::string optionErrorText(const char *program, const char *usage, const char *given,
                            int optionChar)
{
    const char *value = strchr(given, '=');
    std::string text = std::string(program) + ": ";
    // getopt_long leaves optopt 0 for an unknown long option. For "--help=x" it is 1 and an '=' is
    // found, so the message names '--help' alone.
    if (optionChar != 0 && given[1] != '-')
        text += std::string("invalid option -- '") + static_cast<char>(optionChar) + "'";
    else if (optionChar != 0 && value != nullptr)
        text += "option '" + std::string(given, static_cast<size_t>(value - given)) +
                "' doesn't allow an argument";
    else if (optionChar != 0)
        text += "option '" + std::string(given) + "' requires an argument";
    else
        text += "unrecognized option '" + std::string(given) + "'";
    return text + "\n" + usage;
}

int sayOptionError(const char *program, const char *usage, char **argv)
{
    fputs(optionErrorText(program, usage, argv[optind - 1], optopt).c_str(), stderr);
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
    // At the end of the options *told stays as the caller set it, so it needs a value before the
    // first call.
    return opt == -1 ? 0 : opt;
}
