// What both of the project's programs say about their command line, in the
// form GNU programs use, so that the two read and fail alike.
#ifndef TEMPSERIAL_USAGE_MESSAGES_H
#define TEMPSERIAL_USAGE_MESSAGES_H

#include <string>

struct option; // getopt_long's table entry, from <getopt.h>

// The exit status of a usage error.
constexpr int kUsageStatus = 2;

// Where a command line leaves a program: to run, or to exit with exitStatus
// once --help, --version or a usage error has been told.
struct CommandLineResult {
    bool run;
    int exitStatus; // where !run
};
constexpr CommandLineResult kRunProgram = {true, 0};
constexpr CommandLineResult exitWith(int status)
{
    return {false, status};
}

// getopt_long's values for --help and --version, which both programs take;
// a program's own options are numbered from kFirstOwnOption.
enum { kHelpOption = 1, kVersionOption, kFirstOwnOption };

// The next option of argv, read by getopt_long against options (a table
// with --help and --version in it, and getopt's own messages silenced).
// Returns:
// - the option's value ('?' or ':' for a wrong one: see sayOptionError);
// - 0 at the end of the options;
// - 0 once --help (printHelp's text, its writing checked) or --version has
//   been told, *told then set to exit.
int nextOption(int argc, char **argv, const option *options, const char *program,
               void (*printHelp)(), CommandLineResult *told);

// After nextOption returned '?' or ':' for argv: tells on standard error
// what was wrong ("program: unrecognized option '--x'") and the usage, and
// returns kUsageStatus.
int sayOptionError(const char *program, const char *usage, char **argv);

// The same words, for a reader that says nothing itself: given is the word
// getopt_long stopped at (argv[optind - 1]), optionChar its optopt.
std::string optionErrorText(const char *program, const char *usage, const char *given,
                            int optionChar);

// For an operand the program has no place for.
int sayExtraOperand(const char *program, const char *usage, const char *operand);

// "program VERSION" on standard output, checked as it is written; returns the
// exit status.
int sayVersion(const char *program);

#endif
